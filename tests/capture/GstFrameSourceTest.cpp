/*
 * Drives capture sources through the FrameSource interface against real GStreamer pipelines, files
 * and addresses. A test builds a source from a spec string, opens it, then polls GrabFrame, which
 * throws while there is no picture and otherwise returns a frame with an isNew flag. Opening is
 * expected to come back at once, so success and failure alike are observed later, through
 * GrabWithin and ErrorWithin with their deadlines. Tests that need clips or pictures on disk use a
 * fixture whose folder lasts for one test.
 */
#include "capture/GstFrameSource.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "GstTestSupport.h"

namespace vardeno::capture {
namespace {

using frame::Frame;
using frame::FrameSource;

using namespace std::chrono_literals;
using testing::ChannelDistance;
using testing::ErrorWithin;
using testing::GrabWithin;
using testing::TestClock;

// The open is merely started here as far as these tests are concerned: a bad spec is expected to
// show up as an exception from a later GrabFrame, not from this call. Callers therefore poll the
// returned source instead of grabbing once.
std::unique_ptr<FrameSource> Opened(const std::string& spec) {
    auto source = MakeFrameSource(spec);
    source->OpenCaptureDevice();
    return source;
}

std::string LiveTestSource(const std::string& pattern, const std::string& format, int width,
                           int height) {
    // The caps after the test source fix the raw format and size, so the source under test
    // receives exactly that layout and has to do the conversion itself. Being live, videotestsrc
    // paces itself by the clock at 30 frames a second instead of running as fast as it can. The
    // description ends without a sink.
    return "gst:videotestsrc is-live=true pattern=" + pattern + " ! video/x-raw,format=" + format +
           ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=30/1";
}

// Gives a test an empty folder of its own and deletes it with its contents afterwards. Sources are
// locals of the test body, so they are destroyed before TearDown takes their files away.
class CaptureFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        // Tests inside one process share the name, which works because they run one after another
        // and TearDown empties it.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vardeno_capture_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    // One still picture as a JPEG file.
    void writeJpeg(const std::string& name, const std::string& pattern) const {
        // The encoder writes under another name first, because a source may be retrying the final
        // name meanwhile, as in the lost camera test. It must not find half a JPEG there.
        const auto temp = path(name + ".part");
        testing::RunToEnd(
            "videotestsrc num-buffers=1 pattern=" + pattern +
            " ! video/x-raw,format=RGB,width=160,height=120 ! jpegenc ! filesink location=" + temp);
        // Within one folder a rename puts the finished file in place in a single step, replacing
        // an older one of that name.
        std::filesystem::rename(temp, path(name));
    }

    std::filesystem::path folder_;
};

// Runs ten formats times three colours, with a new source for each pair. RGB layouts must come
// through exactly; the YUV ones may be off by up to 6 per channel.
TEST(GstFrameSource, SolidColoursArriveAtTheAskedSizeInThePackedFormat) {
    struct Case {
        const char* pattern;
        std::uint32_t pixel;
    };
    // Red sits in the lowest byte, then green, then blue, so 0x000000FF is pure red and 0x00FF0000
    // pure blue. A swapped channel order would turn red into blue and miss by 255.
    const Case colours[] = {{"red", 0x000000FF}, {"green", 0x0000FF00}, {"blue", 0x00FF0000}};
    struct Format {
        const char* name;
        int tolerance;  // video-range YUV rounds on the way back to RGB
    };
    const Format formats[] = {{"RGBx", 0}, {"BGRx", 0}, {"xRGB", 0}, {"RGBA", 0}, {"RGB", 0},
                              {"BGR", 0},  {"YUY2", 6}, {"UYVY", 6}, {"I420", 6}, {"NV12", 6}};
    for (const auto& format : formats) {
        for (const auto& colour : colours) {
            SCOPED_TRACE(std::string(format.name) + " " + colour.pattern);
            auto source = Opened(LiveTestSource(colour.pattern, format.name, 320, 240));
            const auto frame = GrabWithin(*source);
            ASSERT_EQ(320, frame.width());
            ASSERT_EQ(240, frame.height());
            // Four corners and the centre: at 320 x 240 the last valid position is 319, 239. Rows
            // or columns that are shifted or cut short would show at the edges first.
            for (const auto& [x, y] :
                 {std::pair{0, 0}, {319, 0}, {160, 120}, {0, 239}, {319, 239}}) {
                const auto pixel = frame.at(x, y);
                EXPECT_LE(ChannelDistance(colour.pixel, pixel), format.tolerance)
                    << std::hex << pixel << " at " << std::dec << x << "," << y;
                // ChannelDistance ignores the top byte, so it needs a check of its own. RGBA and
                // the x formats bring a fourth byte along, which must not leak into the packed
                // pixel.
                EXPECT_EQ(0u, pixel >> 24);
            }
        }
    }
}

TEST(GstFrameSource, TheTestCameraMoves) {
    auto source = Opened("test");
    const auto first = GrabWithin(*source);
    EXPECT_EQ(640, first.width());
    EXPECT_EQ(480, first.height());
    // At 30 frames a second a new picture is due about every 33 ms, so 200 ms normally covers
    // several. The loop below handles a machine that is slower than that.
    std::this_thread::sleep_for(200ms);
    const auto deadline = TestClock::now() + 20s;
    auto second = source->GrabFrame().frame;
    // Two frames that share pixels are the same picture handed out twice, meaning nothing new has
    // arrived yet. The deadline keeps a frozen source from looping forever.
    while (second.sharesPixelsWith(first) && TestClock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        second = source->GrabFrame().frame;
    }
    ASSERT_FALSE(second.sharesPixelsWith(first));
    // A different buffer could still hold an identical picture, so the contents are compared as
    // well. This form of std::equal needs the second range to be at least as long as the first.
    EXPECT_FALSE(std::equal(first.pixels().begin(), first.pixels().end(), second.pixels().begin()));
}

TEST(GstFrameSource, WithoutANewFrameTheGrabKeepsTheCurrentOneAndSaysSo) {
    // Five frames a second, grabbed every 20 ms: most grabs find nothing new and
    // must succeed anyway, with the current frame marked as not new.
    auto source = Opened(
        "gst:videotestsrc is-live=true pattern=ball ! "
        "video/x-raw,format=I420,width=64,height=48,framerate=5/1");
    auto previous = GrabWithin(*source);
    const auto start = TestClock::now();
    int fresh = 0;
    int kept = 0;
    while (TestClock::now() - start < 2s) {
        std::this_thread::sleep_for(20ms);
        const auto grab = source->GrabFrame();  // must not throw
        if (grab.isNew) {
            ++fresh;
            // The ball moves in every frame: a new frame is a new picture.
            EXPECT_FALSE(std::equal(previous.pixels().begin(), previous.pixels().end(),
                                    grab.frame.pixels().begin()));
        } else {
            ++kept;
            // A kept frame must be the very same pixels, not a copy, so sharing is tested instead
            // of equality.
            EXPECT_TRUE(grab.frame.sharesPixelsWith(previous));
        }
        // Updated on both paths, so the next grab is compared with the picture that was current
        // just before it.
        previous = grab.frame;
    }
    // Measured again after the loop, since a slow machine can overrun the 2 s and would then
    // rightly see more frames.
    const auto seconds = std::chrono::duration<double>(TestClock::now() - start).count();
    EXPECT_GE(fresh, 2);
    // For 2.0 seconds the bound is 2.0 * 5 + 2 = 12. The extra 2 allows for a frame already
    // waiting at the start and one landing at the end.
    EXPECT_LE(fresh, static_cast<int>(seconds * 5) + 2);  // never more than the camera sent
    // With about a hundred grabs and about ten camera frames, kept grabs must clearly outnumber
    // fresh ones.
    EXPECT_GT(kept, fresh);
}

TEST(GstFrameSource, OddWidthsWithPaddedRowsComeOutRight) {
    struct Format {
        const char* name;
        int tolerance;
    };
    // RGB rows of 641 pixels are 1923 bytes, padded to 1924; the YUV planes pad too.
    const Format formats[] = {{"RGB", 0},  {"BGR", 0},  {"RGBx", 0},
                              {"I420", 2}, {"YUY2", 2}, {"NV12", 2}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        // The same picture through GStreamer's own converter, set as ours, unpadded.
        const auto reference = testing::PullReference(
            "videotestsrc pattern=smpte ! video/x-raw,format=" + std::string(format.name) +
            ",width=641,height=101 ! videoconvert chroma-mode=none dither=none ! "
            "video/x-raw,format=RGBx");
        // Same pattern, format and size as the reference. The smpte bars do not depend on which
        // frame is grabbed closely enough to matter within the tolerance, so the two pipelines
        // need no synchronising.
        auto source = Opened(LiveTestSource("smpte", format.name, 641, 101));
        const auto frame = GrabWithin(*source);
        ASSERT_EQ(641, frame.width());
        ASSERT_EQ(101, frame.height());
        // Counts matching pixels and compares the total once. A wrong stride then gives one
        // failure with a number in it instead of up to 641 * 101 = 64741 separate ones.
        std::size_t close = 0;
        for (std::size_t i = 0; i < reference.pixels.size(); ++i) {
            // The comparison yields a bool, which adds 1 for a pixel within tolerance and 0
            // otherwise. Indexing the frame by the reference's positions is valid because both
            // sizes were pinned to 641 x 101 above.
            close += ChannelDistance(reference.pixels[i], frame.pixels()[i]) <= format.tolerance;
        }
        // A wrong stride shears every row after the first.
        EXPECT_EQ(reference.pixels.size(), close);
    }
}

// Covers a missing device, a missing file, two bad pipelines, a refused connection and an unknown
// scheme. For each one, opening and every grab must return in under a second, even though the
// reason may take longer to appear.
TEST(GstFrameSource, ASourceThatCannotOpenFailsFastWithItsReason) {
    struct Case {
        std::string spec;
        std::string message;
    };
    // The messages are matched as beginnings. The two pipeline cases stop after the colon because
    // GStreamer words the rest. The rtsp case relies on nothing listening on port 1 of the local
    // machine.
    const Case cases[] = {
        {"/dev/video99", "cannot open /dev/video99: not found"},
        {"/tmp/vardeno-no-such-clip.avi", "cannot open /tmp/vardeno-no-such-clip.avi: not found"},
        {"gst:videotestsrc ! nosuchelement",
         "cannot open pipeline 'videotestsrc ! nosuchelement': "},
        {"gst:videotestsrc ! video/x-bayer",
         "cannot open pipeline 'videotestsrc ! video/x-bayer': "},
        {"rtsp://127.0.0.1:1/none", "cannot open rtsp://127.0.0.1:1/none: connection refused"},
        {"ftp://cam/x", "unknown source scheme 'ftp'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const auto start = TestClock::now();
        auto source = Opened(c.spec);
        // Opening must not wait for the device or the network, whatever the spec.
        EXPECT_LT(TestClock::now() - start, 1s);
        auto longest = TestClock::duration::zero();
        const auto deadline = TestClock::now() + 30s;
        std::string last;
        // Early grabs may fail with some other message while the attempt is still running, so the
        // loop goes on until the expected reason turns up.
        while (TestClock::now() < deadline && last.find(c.message) == std::string::npos) {
            const auto before = TestClock::now();
            try {
                source->GrabFrame();
                // An unexpected frame is recorded as text, so it cannot match the reason and is
                // named in the failure output if it was the last result.
                last = "a frame";
            } catch (const std::runtime_error& e) {
                last = e.what();
            }
            longest = std::max(longest, TestClock::now() - before);
            std::this_thread::sleep_for(20ms);
        }
        // The loop accepts the reason anywhere in the text; position 0 here demands that the
        // message begins with it.
        EXPECT_EQ(0u, last.find(c.message)) << last;
        // Generous for a loaded machine; a blocking grab would wait for the device.
        EXPECT_LT(longest, 1s);
        // And it stays failed with the same reason while the retries go on.
        const auto again = ErrorWithin(*source, c.message, 5s);
        EXPECT_TRUE(again.has_value());
    }
}

TEST(GstFrameSource, GrabBeforeOpenFails) {
    // Made directly instead of through Opened, which would start the capture.
    auto source = MakeFrameSource("test");
    EXPECT_THROW(source->GrabFrame(), std::runtime_error);
}

// Which result is right depends on the machine, so the test first asks GStreamer itself whether a
// video source exists and then checks what "auto" does.
TEST(GstFrameSource, FirstDeviceWithoutAnyCamera) {
    testing::InitGst();
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    const bool haveCamera = devices != nullptr;
    // The list and the references in it belong to the caller. haveCamera was taken before this, as
    // the pointer is no longer valid afterwards.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    auto source = Opened("auto");
    if (haveCamera) {
        const auto frame = GrabWithin(*source);
        EXPECT_GT(frame.width(), 0);
        // Skipping also leaves the test function, so the expectation below runs only on a machine
        // without a camera.
        GTEST_SKIP() << "a camera is present: the no-camera case cannot be seen here";
    }
    EXPECT_TRUE(ErrorWithin(*source, "no capture device found").has_value());
}

TEST_F(CaptureFiles, AFileLoopsLikeACameraThatNeverStops) {
    // Ten JPEG frames at 30 fps: a third of a second.
    const auto clip = path("clip.avi");
    testing::RunToEnd(
        "videotestsrc num-buffers=10 pattern=ball ! video/x-raw,width=160,height=120,"
        "framerate=30/1 ! jpegenc ! avimux ! filesink location=" +
        clip);
    auto source = Opened(clip);
    auto previous = GrabWithin(*source);
    EXPECT_EQ(160, previous.width());
    EXPECT_EQ(120, previous.height());
    const auto start = TestClock::now();
    int newAfterTheEnd = 0;
    // Past three times the clip's length, new frames must still come.
    while (TestClock::now() - start < 20s && newAfterTheEnd < 5) {
        std::this_thread::sleep_for(30ms);
        const auto frame = source->GrabFrame().frame;  // never fails: the file plays again
        // Frames count only after the first second. Ten frames last about 0.33 s, so by then the
        // clip must have been started again to deliver anything new.
        if (!frame.sharesPixelsWith(previous) && TestClock::now() - start > 1s) {
            ++newAfterTheEnd;
        }
        previous = frame;
    }
    EXPECT_EQ(5, newAfterTheEnd);
}

TEST_F(CaptureFiles, AFileWithoutVideoFailsWithItsReason) {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // source opens the file.
    std::ofstream(path("notes.avi")) << "not a video\n";
    testing::RunToEnd("audiotestsrc num-buffers=20 ! wavenc ! filesink location=" +
                      path("sound.wav"));
    // Sound alone fails in the decoder or, when the decoder stalls, at the
    // first-frame deadline.
    const std::pair<const char*, const char*> cases[] = {
        {"notes.avi", ": typefind: Could not determine type of stream."}, {"sound.wav", ": "}};
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        auto source = Opened(path(name));
        // Twice the usual 20 s limit, to leave room for the case where the failure comes from a
        // deadline and not from the decoder.
        EXPECT_TRUE(ErrorWithin(*source, "cannot open " + path(name) + reason, 40s).has_value());
    }
}

TEST_F(CaptureFiles, AnEncodedVideoFileIsDecoded) {
    // The first element is needed to make the clip and the second to play it. If either is absent
    // the test is skipped, since neither outcome would say anything about the source.
    for (const char* element : {"avenc_mpeg4", "avdec_mpeg4"}) {
        testing::InitGst();
        GstElementFactory* factory = gst_element_factory_find(element);
        if (factory == nullptr) {
            GTEST_SKIP() << element << " is missing (gstreamer1.0-libav)";
        }
        // A successful find hands over a reference, which has to be given back.
        gst_object_unref(factory);
    }
    const auto clip = path("clip.mp4");
    testing::RunToEnd(
        "videotestsrc num-buffers=30 pattern=red ! video/x-raw,format=I420,width=320,height=240,"
        "framerate=30/1 ! avenc_mpeg4 ! mp4mux ! filesink location=" +
        clip);
    auto source = Opened(clip);
    const auto frame = GrabWithin(*source);
    ASSERT_EQ(320, frame.width());
    ASSERT_EQ(240, frame.height());
    // Tolerance 12 instead of 6, because lossy compression comes on top of the YUV conversion.
    EXPECT_LE(ChannelDistance(0x000000FF, frame.at(160, 120)), 12)
        << std::hex << frame.at(160, 120);
}

// An MPEG program stream (.mpg), as cameras and old recorders write them: its
// demuxer is in the "bad" set, which a fresh machine lacks without the bootstrap.
TEST_F(CaptureFiles, AnMpegFileIsDecodedAndAMissingPlugInNamesItself) {
    const auto clip = path("clip.mpg");
    testing::RunToEnd(
        "videotestsrc num-buffers=30 pattern=red ! video/x-raw,format=I420,width=320,height=240,"
        "framerate=25/1 ! mpeg2enc ! mpegpsmux ! filesink location=" +
        clip);
    {
        // The inner scope destroys this source before the demuxer is disabled below, so the two
        // halves cannot influence each other.
        auto source = Opened(clip);
        const auto frame = GrabWithin(*source);
        ASSERT_EQ(320, frame.width());
        EXPECT_LE(ChannelDistance(0x000000FF, frame.at(160, 120)), 12)
            << std::hex << frame.at(160, 120);
    }

    // Without its demuxer: the plug-in is named, with the package that holds it.
    GstPluginFeature* demuxer = GST_PLUGIN_FEATURE(gst_element_factory_find("mpegpsdemux"));
    ASSERT_NE(nullptr, demuxer);
    const guint rank = gst_plugin_feature_get_rank(demuxer);
    // The rank lives in GStreamer's registry for the whole process. Left at NONE, it would take
    // the demuxer away from later tests too.
    gst_plugin_feature_set_rank(demuxer, GST_RANK_NONE);  // never chosen, as if not installed
    const std::string expected =
        "cannot open " + clip +
        ": missing plug-in: MPEG-2 System Stream demuxer (install gstreamer1.0-plugins-bad)";
    {
        auto source = Opened(clip);
        const auto message = ErrorWithin(*source, "missing plug-in", 30s);
        // An EXPECT and not an ASSERT: an ASSERT would return from the test on failure and skip
        // restoring the rank below. The scope also ends the source before the demuxer becomes
        // available again.
        EXPECT_EQ(expected, message.value_or("no failure"));
    }
    gst_plugin_feature_set_rank(demuxer, rank);
    gst_object_unref(demuxer);
}

TEST_F(CaptureFiles, JpegFramesAreDecoded) {
    writeJpeg("still.jpg", "red");
    // The location has no frame number in it, so multifilesrc reads the same file again for each
    // buffer. The pipeline ends in image/jpeg, which leaves the decoding to the source under test.
    auto source = Opened("gst:multifilesrc location=" + path("still.jpg") +
                         " loop=true caps=image/jpeg,framerate=30/1");
    const auto frame = GrabWithin(*source);
    ASSERT_EQ(160, frame.width());
    ASSERT_EQ(120, frame.height());
    for (const auto pixel : frame.pixels()) {
        ASSERT_LE(ChannelDistance(0x000000FF, pixel), 8) << std::hex << pixel;
    }
}

TEST_F(CaptureFiles, AJpegFrameOfAnotherSizeThanAnnouncedIsRefused) {
    writeJpeg("still.jpg", "red");  // 160 x 120
    // The caps claim 640 x 480 while the file holds 160 x 120. The decoder must notice the
    // disagreement instead of trusting either side.
    auto source = Opened("gst:multifilesrc location=" + path("still.jpg") +
                         " loop=true caps=image/jpeg,width=640,height=480,framerate=30/1");
    const auto message = ErrorWithin(*source, "cannot decode JPEG frame: ");
    EXPECT_EQ("cannot decode JPEG frame: picture of 160 x 120 where the source announced 640 x 480",
              message.value_or("no failure"));
}

// Every source is held to the frame limits by the size it announces, before a frame
// of that size is made: a few hundred bytes of JPEG can declare gigabytes of pixels.
TEST_F(CaptureFiles, ASourceAnnouncingFramesOverTheLimitsIsRefusedBeforeItOpens) {
    writeJpeg("small.jpg", "red");
    std::string bytes;
    {
        std::ifstream in(path("small.jpg"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // FF C0 is the JPEG marker that starts a baseline frame header. After it come two bytes of
    // length and one of precision, so the height starts at offset 5 and the width at offset 7,
    // high byte first.
    const std::size_t header = bytes.find("\xFF\xC0");
    ASSERT_NE(std::string::npos, header);
    for (const std::size_t at : {header + 5, header + 7}) {  // height, width: 16384
        // 0x40 followed by 0x00 is 0x4000, which is 16384.
        bytes[at] = '\x40';
        bytes[at + 1] = '\0';
    }
    std::ofstream(path("huge.jpg"), std::ios::binary) << bytes;
    struct Case {
        std::string spec;
        std::string message;
    };
    // The two cases break different limits. 16384 is over the 8192 allowed for a side, while 8000
    // x 8000 passes that check but makes 64000000 pixels, more than 33177600.
    const Case cases[] = {
        {path("huge.jpg"), "cannot open " + path("huge.jpg") +
                               ": the source announces 16384x16384 frames, more than 8192 "
                               "pixels a side or 33177600 pixels in all"},
        {"gst:videotestsrc ! video/x-raw,format=RGBx,width=8000,height=8000",
         "cannot open pipeline 'videotestsrc ! video/x-raw,format=RGBx,width=8000,height=8000': "
         "the source announces 8000x8000 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        auto source = Opened(c.spec);
        const auto message = ErrorWithin(*source, c.message, 30s);
        // When no failure came, the search in "no failure" finds nothing and gives npos, so the
        // comparison with 0 fails as it should.
        EXPECT_EQ(0u, message.value_or("no failure").find(c.message)) << message.value_or("");
    }
}

TEST_F(CaptureFiles, ALostCameraFailsAndComesBackWhenItCanBeOpenedAgain) {
    // The camera reads one picture over and over; take the picture away and the
    // stream ends, and no new pipeline can start until it is back.
    writeJpeg("camera.jpg", "red");
    auto source = Opened("gst:multifilesrc location=" + path("camera.jpg") +
                         " loop=true caps=image/jpeg,framerate=30/1");
    EXPECT_LE(ChannelDistance(0x000000FF, GrabWithin(*source).at(80, 60)), 8);

    std::filesystem::remove(path("camera.jpg"));
    const auto lost = ErrorWithin(*source, "camera lost: ");
    ASSERT_TRUE(lost.has_value());
    // ErrorWithin matches the text anywhere, so this adds that the message starts with the loss.
    EXPECT_EQ(0u, lost->find("camera lost: ")) << *lost;

    // While the picture is away, the retries fail and the grabs keep saying so.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(ErrorWithin(*source, "camera lost: ", 1s).has_value());

    // Blue instead of red, so the check below can tell a picture read after the reopening from one
    // left over from before the loss.
    writeJpeg("camera.jpg", "blue");
    // GrabWithin swallows the errors that still come until a retry succeeds.
    const auto back = GrabWithin(*source);
    EXPECT_LE(ChannelDistance(0x00FF0000, back.at(80, 60)), 8) << std::hex << back.at(80, 60);
}

TEST(GstFrameSource, TheEndOfALiveStreamIsALossAndTheSourceReopens) {
    // Fifteen frames at 30 a second end the stream after half a second. A reopened pipeline starts
    // counting again, so it delivers another fifteen before its own end.
    auto source = Opened(
        "gst:videotestsrc is-live=true num-buffers=15 pattern=green ! "
        "video/x-raw,format=I420,width=64,height=48,framerate=30/1");
    GrabWithin(*source);
    const auto lost = ErrorWithin(*source, "camera lost: end of stream");
    ASSERT_TRUE(lost.has_value());
    // No stale picture while lost, and the reopened pipeline delivers again.
    const auto back = GrabWithin(*source);
    EXPECT_EQ(64, back.width());
}

TEST(GstFrameSource, ACameraThatHangsWithoutAnErrorIsALoss) {
    // A few frames, then nothing and no end of stream: the funnel waits for its
    // second branch, whose frames the valve drops.
    const std::string caps = " ! video/x-raw,format=I420,width=64,height=48,framerate=30/1";
    // Built directly to pass 500 ms as a second argument, which MakeFrameSource is not given here.
    // The green branch sends 30 frames, about one second, and then ends. The funnel passes on an
    // end of stream only after all its inputs have ended, and the valve's branch runs forever, so
    // the pipeline falls silent without an error.
    GstFrameSource source("gst:videotestsrc is-live=true" + caps + " ! valve drop=true ! f.  " +
                              "videotestsrc is-live=true num-buffers=30 pattern=green" + caps +
                              " ! funnel name=f",
                          500ms);
    source.OpenCaptureDevice();
    GrabWithin(source);
    const auto lost = ErrorWithin(source, "camera lost: no new frame for ");
    ASSERT_TRUE(lost.has_value());
    // The reopened pipeline delivers its first frame at once.
    EXPECT_EQ(64, GrabWithin(source).width());
}

TEST(GstFrameSource, ASourceStoppedWhileOpeningDoesNotHang) {
    for (int i = 0; i < 5; ++i) {
        // The source is destroyed at the end of each pass, right after opening. There is nothing
        // to assert: a shutdown that hangs would show as a test that does not finish.
        auto source = Opened("test");
    }
    auto source = Opened("rtsp://127.0.0.1:1/none");
    // Gives the connection attempt a moment to get going, so the destructor meets it at a later
    // stage than in the loop above.
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace vardeno::capture
