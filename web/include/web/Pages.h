#pragma once
// What the web view serves, rendered from plain values: the HTML pages (a little
// plain JavaScript, nothing from outside the recorder), the status as JSON and the
// metrics in Prometheus's text format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/SessionObserver.h"
#include "web/Recordings.h"

namespace vardeno::web {

// A fault as the web view saw it begin and, once over, end.
struct FaultRecord {
    app::Fault fault = app::Fault::None;
    std::string text;
    util::LocalDateTime since{};
    std::optional<util::LocalDateTime> until;
};

// Everything the status pages show, copied off the UI thread's last word.
struct StatusSnapshot {
    app::StatusView status;
    std::string healthText;           // "recording, 12 files waiting to upload"
    std::vector<FaultRecord> faults;  // the latest last
    std::int64_t filesRecorded = 0;
    std::uint64_t bytesWritten = 0;
    std::int64_t saveFailures = 0;  // times saving began to fail
    std::int64_t cameraLost = 0;    // times the camera was lost
    std::int64_t uploadsDone = 0;
    std::int64_t uploadsFailed = 0;
    std::int64_t uploadsGivenUp = 0;
    std::int64_t ticks = 0;
    double tickSecondsSum = 0;
    std::vector<double> tickQuantiles;  // seconds at 0.5, 0.9 and 0.99 of the recent ticks
    int viewers = 0;
    std::uint64_t partsEncoded = 0;
    std::uint64_t partsReused = 0;
    std::string version;
};

std::string_view ActivityName(app::Activity activity);  // "idle", "waiting for motion", "recording"
std::string_view FaultName(app::Fault fault);           // "camera lost", ...
std::string TimeText(const util::LocalDateTime& t);     // "2026-12-22 14:02:05"

std::string LivePage(const StatusSnapshot& s);
std::string StatusJson(const StatusSnapshot& s);
std::string MetricsText(const StatusSnapshot& s);
std::string DaysPage(const std::vector<DaySummary>& days);
std::string DayPage(std::string_view day, const DayListing& listing);
// The flip-book of an event's or an hour's files: `prefix` leads from the page to
// the files ("" beside them, "../" for an hour's page).
std::string FlipBookPage(std::string_view day, std::string_view title, std::string_view prefix,
                         const std::vector<FileEntry>& files);
std::string ErrorPage(int status, std::string_view text);

// The program's own icon.
std::string_view IconSvg();

std::string HtmlEscaped(std::string_view text);
std::string JsonEscaped(std::string_view text);

}  // namespace vardeno::web
