/*
 * Drives a LiveFeed from both ends: frames go in through frameArrived, and viewers take numbered
 * parts out through next, between join and leave. A JPEG handed to frameRecorded just before its
 * frame arrives may stand in for an encoding. The tests follow when encoding happens, when it is
 * spared, and how waits end. Waits for something that must come are given ten seconds, so a slow
 * machine does not fail them.
 */
#include "web/LiveFeed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vardeno::web {
namespace {

using namespace std::chrono_literals;

frame::Frame Picture(std::uint32_t colour, int width = 64, int height = 48) {
    return {width, height,
            std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), colour)};
}

// The span only points into the text, so the string must stay alive for as long as the span is
// read.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A JPEG starts with the bytes FF D8 and its next marker begins with another FF. This tells an
// encoded picture from the made-up texts used as recorded JPEGs below.
bool IsJpeg(const std::string& bytes) {
    return bytes.size() > 4 && bytes.compare(0, 3, "\xff\xd8\xff") == 0;
}

TEST(LiveFeed, EncodesNothingWhileNobodyWatches) {
    LiveFeed feed;
    EXPECT_EQ(nullptr, feed.snapshot());  // no frame yet
    for (std::uint32_t k = 0; k < 5; ++k) {
        feed.frameArrived(Picture(k));
    }
    EXPECT_EQ(0u, feed.partsEncoded());
    // With no viewer, the five frames cost no encoding; the picture is made when the snapshot is
    // asked for.
    const auto snapshot = feed.snapshot();
    ASSERT_NE(nullptr, snapshot);
    EXPECT_TRUE(IsJpeg(*snapshot));
    // Asked again before the next frame: the same picture, not encoded again.
    EXPECT_EQ(snapshot, feed.snapshot());
    feed.frameArrived(Picture(9));
    // The pointers are compared here, not the bytes, so this checks for a new object and not for a
    // different picture.
    EXPECT_NE(snapshot, feed.snapshot());
}

TEST(LiveFeed, AViewerGetsEachNewFrameEncodedOnTheFeedsThread) {
    LiveFeed feed;
    ASSERT_TRUE(feed.join());
    feed.frameArrived(Picture(0x102030));
    // Parts are numbered from 1, so 0 stands for a viewer that has seen none yet and any part
    // counts as new. Passing the last number received makes next wait for a later one.
    const Part first = feed.next(0, 10s);
    ASSERT_NE(nullptr, first.jpeg);
    EXPECT_TRUE(IsJpeg(*first.jpeg));
    EXPECT_EQ(1u, first.number);
    feed.frameArrived(Picture(0x405060));
    const Part second = feed.next(first.number, 10s);
    EXPECT_EQ(2u, second.number);
    EXPECT_NE(*first.jpeg, *second.jpeg);
    EXPECT_EQ(2u, feed.partsEncoded());
    // No new frame: the same part again after the wait.
    EXPECT_EQ(2u, feed.next(second.number, 10ms).number);
    // The snapshot is the part already made.
    EXPECT_EQ(second.jpeg, feed.snapshot());
    feed.leave();
}

TEST(LiveFeed, AFrameThatCameBeforeTheViewerIsEncodedForIt) {
    LiveFeed feed;
    feed.frameArrived(Picture(7));
    ASSERT_TRUE(feed.join());
    const Part part = feed.next(0, 10s);
    ASSERT_NE(nullptr, part.jpeg);
    feed.leave();
}

TEST(LiveFeed, TheRecordedJpegOfTheSameFrameAndSizeIsTakenAsItIs) {
    LiveFeed feed;
    ASSERT_TRUE(feed.join());
    const std::string recorded = "\xff\xd8\xff recorded";
    const frame::Frame frame = Picture(1);
    // The recording is announced before the frame arrives, the order in which the feed can match
    // the two.
    feed.frameRecorded({.frame = frame, .jpeg = Bytes(recorded), .width = 64, .height = 48});
    feed.frameArrived(frame);
    const Part part = feed.next(0, 10s);
    ASSERT_NE(nullptr, part.jpeg);
    EXPECT_EQ(recorded, *part.jpeg);
    EXPECT_EQ(1u, feed.partsReused());

    // Recorded at another size: encoded at the frame's own.
    const frame::Frame other = Picture(2);
    feed.frameRecorded({.frame = other, .jpeg = Bytes(recorded), .width = 32, .height = 24});
    feed.frameArrived(other);
    const Part encoded = feed.next(part.number, 10s);
    EXPECT_NE(recorded, *encoded.jpeg);
    EXPECT_TRUE(IsJpeg(*encoded.jpeg));
    // The recorded JPEG of an earlier frame is not this frame's.
    const frame::Frame third = Picture(3);
    feed.frameRecorded({.frame = frame, .jpeg = Bytes(recorded), .width = 64, .height = 48});
    feed.frameArrived(third);
    EXPECT_NE(recorded, *feed.next(encoded.number, 10s).jpeg);
    EXPECT_EQ(1u, feed.partsReused());
    feed.leave();
}

TEST(LiveFeed, ASlowViewerSkipsToTheNewestPart) {
    LiveFeed feed;
    ASSERT_TRUE(feed.join());
    for (std::uint32_t k = 0; k < 5; ++k) {
        // This text is no JPEG at all, so finding it unchanged in a part proves that nothing was
        // encoded. It is also gone at the end of each turn while the part is read after the loop,
        // so the feed must hold its own copy.
        const std::string recorded = "part " + std::to_string(k);
        const frame::Frame frame = Picture(k);
        feed.frameRecorded({.frame = frame, .jpeg = Bytes(recorded), .width = 64, .height = 48});
        feed.frameArrived(frame);
    }
    const Part part = feed.next(0, 10s);
    // Numbers count the parts made, not those taken: the viewer's first part is number 5, and
    // parts 1 to 4 are not queued for it.
    EXPECT_EQ(5u, part.number);
    EXPECT_EQ("part 4", *part.jpeg);
    feed.leave();
}

TEST(LiveFeed, SixteenViewersAtMost) {
    LiveFeed feed;
    for (int k = 0; k < LiveFeed::kMaxViewers; ++k) {
        EXPECT_TRUE(feed.join()) << k;
    }
    EXPECT_FALSE(feed.join());
    EXPECT_EQ(16, feed.viewers());
    feed.leave();
    EXPECT_TRUE(feed.join());
    // The refused join took no place and needs no leave: 16 joined, one left and one joined again,
    // so 16 leaves bring the count to zero.
    for (int k = 0; k < LiveFeed::kMaxViewers; ++k) {
        feed.leave();
    }
    EXPECT_EQ(0, feed.viewers());
}

TEST(LiveFeed, TheStopEndsEveryWait) {
    LiveFeed feed;
    ASSERT_TRUE(feed.join());
    std::thread viewer([&] { EXPECT_EQ(nullptr, feed.next(0, 60s).jpeg); });
    // The pause lets the thread get into its wait before the stop. Should it be late, the test
    // still holds, since next also returns without a part when called after the stop.
    std::this_thread::sleep_for(20ms);
    feed.stop();
    viewer.join();
    EXPECT_EQ(nullptr, feed.next(0, 60s).jpeg);
    feed.leave();
}

TEST(LiveFeed, TheIdleWorkRunsOnTheFeedsThread) {
    // Declared before the feed and so destroyed after it, because the feed's thread counts in it
    // through the captured reference.
    std::atomic<int> runs{0};
    LiveFeed feed([&] { ++runs; });
    feed.nudge();
    // The work runs on another thread, so the test polls for it, with a limit that turns a missing
    // run into a failure instead of a hang.
    const auto due = std::chrono::steady_clock::now() + 10s;
    while (runs == 0 && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(1, runs);
}

}  // namespace
}  // namespace vardeno::web
