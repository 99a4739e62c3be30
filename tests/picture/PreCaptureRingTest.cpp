#include "picture/PreCaptureRing.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/Fakes.h"

namespace vardeno::picture {
namespace {

util::LocalDateTime At(int second) {
    return {2026, 12, 25, 7, 0, second};
}

std::vector<int> Seconds(const std::vector<HeldFrame>& held) {
    std::vector<int> seconds;
    for (const HeldFrame& h : held) {
        seconds.push_back(h.time.second);
    }
    return seconds;
}

TEST(PreCaptureRingTest, AtCapacityZeroNothingIsHeld) {
    PreCaptureRing ring;
    ring.keep(fakes::SolidFrame(8, 6, 1), 4, 3, At(1));
    EXPECT_EQ(0u, ring.size());
    EXPECT_TRUE(ring.take().empty());
}

TEST(PreCaptureRingTest, TheNewestFramesOldestFirstEachHandedOutOnce) {
    PreCaptureRing ring;
    ring.setCapacity(3);
    for (int second = 1; second <= 5; ++second) {
        ring.keep(fakes::SolidFrame(8, 6, static_cast<std::uint32_t>(second)), 4, 3, At(second));
    }
    const std::vector<HeldFrame> held = ring.take();
    EXPECT_EQ((std::vector<int>{3, 4, 5}), Seconds(held));
    for (const HeldFrame& h : held) {
        // Scaled to the file's size, the frame's own pixels.
        ASSERT_EQ(4, h.frame.width());
        ASSERT_EQ(3, h.frame.height());
        EXPECT_EQ(static_cast<std::uint32_t>(h.time.second), h.frame.at(3, 2));
    }
    EXPECT_TRUE(ring.take().empty());

    // The slots are used again after a take.
    ring.keep(fakes::SolidFrame(8, 6, 6), 4, 3, At(6));
    EXPECT_EQ((std::vector<int>{6}), Seconds(ring.take()));
}

TEST(PreCaptureRingTest, ANewFileSizeOrCapacityDropsWhatIsHeld) {
    PreCaptureRing ring;
    ring.setCapacity(4);
    ring.keep(fakes::SolidFrame(8, 6, 1), 4, 3, At(1));
    ring.keep(fakes::SolidFrame(8, 6, 2), 8, 6, At(2));
    EXPECT_EQ((std::vector<int>{2}), Seconds(ring.take()));

    ring.keep(fakes::SolidFrame(8, 6, 3), 8, 6, At(3));
    ring.setCapacity(4);  // the same: kept
    EXPECT_EQ(1u, ring.size());
    ring.setCapacity(2);
    EXPECT_EQ(0u, ring.size());
    ring.setCapacity(80);
    EXPECT_EQ(kMaxPreCapture, ring.capacity());
}

}  // namespace
}  // namespace vardeno::picture
