#include "capture/SourceSpec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vardeno::capture {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

TEST(ParseSourceSpec, NamesEveryKindOfSource) {
    struct Case {
        const char* text;
        SourceKind kind;
        const char* value;
    };
    const Case cases[] = {
        {"", SourceKind::Auto, ""},
        {"auto", SourceKind::Auto, ""},
        {"test", SourceKind::Test, ""},
        {"/dev/video2", SourceKind::Device, "/dev/video2"},
        {"clips/door.avi", SourceKind::File, "clips/door.avi"},
        {"/home/me/My Videos/door cam.mkv", SourceKind::File, "/home/me/My Videos/door cam.mkv"},
        {"rtsp://192.168.1.20:554/stream1", SourceKind::Uri, "rtsp://192.168.1.20:554/stream1"},
        {"HTTP://cam.local/video.mjpg", SourceKind::Uri, "HTTP://cam.local/video.mjpg"},
        {"https://cam.local/video", SourceKind::Uri, "https://cam.local/video"},
        {"gst:videotestsrc pattern=snow", SourceKind::Pipeline, "videotestsrc pattern=snow"},
        {"gst:  videotestsrc", SourceKind::Pipeline, "videotestsrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto spec = ParseSourceSpec(c.text);
        EXPECT_EQ(c.kind, spec.kind);
        EXPECT_EQ(c.value, spec.value);
    }
}

TEST(ParseSourceSpec, RefusesWhatNamesNothing) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"ftp://cam/x.avi", "unknown source scheme 'ftp' in 'ftp://cam/x.avi'"},
        {"file:///tmp/x.avi", "unknown source scheme 'file'"},
        {"v4l2://0", "unknown source scheme 'v4l2'"},
        {"gst:", "empty pipeline description after 'gst:'"},
        {"gst:   ", "empty pipeline description after 'gst:'"},
        {"rtsp://", "no address after 'rtsp://'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT([&] { ParseSourceSpec(c.text); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(c.message)));
    }
}

TEST(SourceSpecDisplayName, MasksThePasswordOfANetworkCamera) {
    EXPECT_EQ("rtsp://admin:***@10.0.0.5/live",
              ParseSourceSpec("rtsp://admin:hunter2@10.0.0.5/live").displayName());
    EXPECT_EQ("http://10.0.0.5/a@b", ParseSourceSpec("http://10.0.0.5/a@b").displayName());
    EXPECT_EQ("rtsp://user@10.0.0.5/", ParseSourceSpec("rtsp://user@10.0.0.5/").displayName());
    EXPECT_THAT([] { ParseSourceSpec("ftp://admin:hunter2@10.0.0.5/"); },
                ThrowsMessage<std::runtime_error>(Not(HasSubstr("hunter2"))));
}

TEST(SourceSpecScrub, NoMessageShowsThePassword) {
    struct Case {
        const char* source;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        // GStreamer quotes the address, or a part of it, in its debug texts.
        {"rtsp://admin:hunter2@10.0.0.5/live", "rtspsrc: 401 at rtsp://admin:hunter2@10.0.0.5/live",
         "rtspsrc: 401 at rtsp://admin:***@10.0.0.5/live"},
        {"http://admin:hunter2@cam/video", "user admin, password hunter2 refused",
         "user admin, password *** refused"},
        {"http://cam/video", "Not Found (404)", "Not Found (404)"},
        {"test", "hunter2", "hunter2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(c.shown, ParseSourceSpec(c.source).scrub(c.text));
    }
}

TEST(CheckSourceSpec, GivesOneClearLineForWhatCannotBeUsed) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("vardeno_check_spec_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto video = folder / "clip.avi";
    std::ofstream(video) << "x";
    struct Case {
        std::string text;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {"test", ""},
        {"auto", ""},
        {"rtsp://10.0.0.5/live", ""},
        {video.string(), ""},
        {"gst:videotestsrc ! videoconvert", ""},
        {"/dev/video99", "cannot open /dev/video99: not found"},
        {(folder / "none.avi").string(),
         "cannot open video file " + (folder / "none.avi").string() + ": not found"},
        {folder.string(), "cannot open video file " + folder.string() + ": is a folder"},
        {"gst:videotestsrc ! nosuchelement", "invalid pipeline 'videotestsrc ! nosuchelement': "},
        {"gst:videotestsrc !", "invalid pipeline 'videotestsrc !': "},
        {"smb://nas/cam", "unknown source scheme 'smb'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.message.empty()) {
            EXPECT_NO_THROW(CheckSourceSpec(c.text));
            continue;
        }
        EXPECT_THAT(
            [&] { CheckSourceSpec(c.text); },
            ThrowsMessage<std::runtime_error>(AllOf(StartsWith(c.message), Not(HasSubstr("\n")))));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vardeno::capture
