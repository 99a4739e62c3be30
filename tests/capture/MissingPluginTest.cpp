#include "capture/MissingPlugin.h"

#include <gtest/gtest.h>

#include <string>

namespace vardeno::capture {
namespace {

TEST(MissingPlugin, NamesTheDebianPackageThatHoldsIt) {
    struct Case {
        const char* need;  // the installer detail's last field
        const char* package;
    };
    const Case cases[] = {
        {"decoder-video/mpeg, mpegversion=(int)2, systemstream=(boolean)true",
         "gstreamer1.0-plugins-bad"},
        {"decoder-video/mpeg, systemstream=(boolean)true, mpegversion=(int)1",
         "gstreamer1.0-plugins-bad"},
        {"decoder-video/mpegts, systemstream=(boolean)true, packetsize=(int)188",
         "gstreamer1.0-plugins-bad"},
        {"decoder-application/x-hls", "gstreamer1.0-plugins-bad"},
        {"decoder-video/mpeg, mpegversion=(int)2, systemstream=(boolean)false",
         "gstreamer1.0-libav"},
        {"decoder-video/x-h264, stream-format=(string)byte-stream", "gstreamer1.0-libav"},
        {"decoder-video/x-h265", "gstreamer1.0-libav"},
        {"decoder-video/x-ms-asf", "gstreamer1.0-plugins-ugly"},
        {"decoder-video/quicktime", "gstreamer1.0-plugins-good"},
        {"element-x264enc", "gstreamer1.0-plugins-ugly"},
        {"urisource-rtsp", "gstreamer1.0-plugins-good"},
        {"decoder-audio/x-opus", ""},
        {"encoder-video/x-vp9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.need);
        EXPECT_EQ(c.package,
                  DebianPackageFor(std::string("gstreamer|1.0|vardeno|Some plug-in|") + c.need));
    }
    EXPECT_EQ("", DebianPackageFor("decoder-video/x-h265"));  // not a full detail
    EXPECT_EQ("", DebianPackageFor(""));
}

TEST(MissingPlugin, TextNamesThePlugInAndThePackageWhenKnown) {
    EXPECT_EQ("missing plug-in: MPEG-1 System Stream demuxer (install gstreamer1.0-plugins-bad)",
              MissingPluginText("MPEG-1 System Stream demuxer",
                                "gstreamer|1.0|vardeno|MPEG-1 System Stream demuxer|"
                                "decoder-video/mpeg, systemstream=(boolean)true, "
                                "mpegversion=(int)1"));
    EXPECT_EQ("missing plug-in: Opus decoder",
              MissingPluginText("Opus decoder",
                                "gstreamer|1.0|vardeno|Opus decoder|decoder-audio/x-opus"));
    EXPECT_EQ("missing plug-in: unknown", MissingPluginText("", ""));
}

}  // namespace
}  // namespace vardeno::capture
