/*
 * Checks the text handed to browsers and to metrics readers. Hand-filled StatusSnapshots go
 * through StatusJson and MetricsText, and lists of FileEntry through FlipBookPage. The status JSON
 * is compared as a whole, so key order and the final newline count, while metrics and pages are
 * searched for fragments and may change elsewhere without failing here.
 */
#include "web/Pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vardeno::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Pages, Escapes) {
    EXPECT_EQ("&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;", HtmlEscaped("<b a=\"1\" c='2'>&"));
    EXPECT_EQ(R"("a\"b\\c\u000a\u001b\u003c/script>")", JsonEscaped("a\"b\\c\n\x1b</script>"));
}

TEST(Pages, StatusJson) {
    StatusSnapshot s;
    s.status.health.activity = app::Activity::Recording;
    s.status.health.fault = app::Fault::CameraLost;
    s.status.health.faultSince = {2026, 12, 22, 14, 2, 5};
    s.status.change = 12.5;
    s.status.lastFile = "/home/me/\"x\".jpg";
    s.status.waitingPerTarget = {{"ftp", 12}, {"s3", 0}};
    s.healthText = "camera lost since 14:02";
    s.faults.push_back({.fault = app::Fault::SavesFailing,
                        .text = "cannot write",
                        .since = {2026, 12, 22, 14, 0, 0},
                        .until = util::LocalDateTime{2026, 12, 22, 14, 1, 0}});
    s.version = "0.1.0";
    // Fields not set above appear with their defaults. Free space that is not known is written as
    // null, so the key is still there, whereas the metrics leave that line out altogether.
    EXPECT_EQ(R"({"state":"recording","change":12.5,"health":{"fault":"camera lost",)"
              R"("since":"2026-12-22 14:02:05","text":"camera lost since 14:02"},)"
              R"("faults":[{"fault":"saves failing","text":"cannot write",)"
              R"("since":"2026-12-22 14:00:00","until":"2026-12-22 14:01:00"}],)"
              R"("backlog":{"ftp":12,"s3":0},"lastFile":"/home/me/\"x\".jpg","filesRecorded":0,)"
              R"("freeBytes":null,"viewers":0,"version":"0.1.0"})"
              "\n",
              StatusJson(s));
}

TEST(Pages, MetricsNameEveryTarget) {
    StatusSnapshot s;
    s.status.waitingPerTarget = {{"ftp", 3}};
    s.filesRecorded = 7;
    s.ticks = 2;
    s.tickSecondsSum = 0.004;
    // The third value is the one printed under quantile 0.99; sum and count follow it, as in a
    // Prometheus summary.
    s.tickQuantiles = {0.001, 0.002, 0.003};
    const std::string text = MetricsText(s);
    EXPECT_THAT(text, HasSubstr("# TYPE vardeno_files_recorded_total counter\n"
                                "vardeno_files_recorded_total 7\n"));
    EXPECT_THAT(text, HasSubstr("vardeno_upload_backlog_files{target=\"ftp\"} 3\n"));
    EXPECT_THAT(text, HasSubstr("vardeno_tick_seconds{quantile=\"0.99\"} 0.003\n"
                                "vardeno_tick_seconds_sum 0.004\nvardeno_tick_seconds_count 2\n"));
    EXPECT_THAT(text, Not(HasSubstr("vardeno_free_bytes")));  // not known yet
}

TEST(Pages, UploadsByResult) {
    // No target is waiting here, yet the upload counters are printed for "ftp", and "given_up"
    // appears with 0 so that the series exists before the first such upload.
    StatusSnapshot s;
    s.uploadsDone = 2;
    s.uploadsFailed = 1;
    EXPECT_THAT(MetricsText(s),
                HasSubstr("vardeno_uploads_total{target=\"ftp\",result=\"done\"} 2\n"
                          "vardeno_uploads_total{target=\"ftp\",result=\"failed\"} 1\n"
                          "vardeno_uploads_total{target=\"ftp\",result=\"given_up\"} 0\n"));
}

TEST(Pages, FlipBookPaceFollowsTheRecording) {
    std::vector<FileEntry> files;
    // Five files share each second, from 36000 (10:00:00) to 36003. Both end seconds count, which
    // makes 4 seconds: 4000 ms over 20 files is 200 ms, where the bare difference of 3 would give
    // 150.
    for (int i = 0; i < 20; ++i) {
        files.push_back({.name = "I_10_00_0" + std::to_string(i / 5) + "__0000" +
                                 std::to_string(i % 10) + ".jpg",
                         .secondOfDay = 36000 + i / 5});
    }
    // 20 frames over 4 seconds: 200 ms each.
    EXPECT_THAT(FlipBookPage("ZIVUD_2026_12_22", "Motion event D0001", "", files),
                HasSubstr(R"({"pace":200,"files":["I_10_00_00__00000.jpg",)"));
    // A single file spans one second by the same count, hence a pace of 1000 and no division
    // trouble from equal times. The third argument is put in front of each file name.
    files.resize(1);
    EXPECT_THAT(FlipBookPage("ZIVUD_2026_12_22", "x", "../", files),
                HasSubstr(R"({"pace":1000,"files":["../I_10_00_00__00000.jpg"]})"));
}

TEST(Pages, TheIconIsTheProgramsOwn) {
    EXPECT_THAT(std::string(IconSvg()), HasSubstr("<svg"));
}

}  // namespace
}  // namespace vardeno::web
