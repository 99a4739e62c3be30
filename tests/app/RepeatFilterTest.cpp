// A condition seen on every tick for minutes: one line when it starts, one a
// minute with the count left out, and its end with the count of all.

#include "app/RepeatFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vardeno::app {
namespace {

TEST(RepeatFilter, FirstSightingThenOneLineAMinuteThenTheEnd) {
    RepeatFilter filter;
    struct Step {
        std::uint64_t nowMs;
        bool print;
        std::uint64_t left;
    };
    // A failing save every 200 ms for a little over two minutes.
    std::vector<Step> printed;
    for (std::uint64_t now = 1000; now <= 1000 + 130'000; now += 200) {
        const RepeatFilter::Sighting s = filter.seen("save", now);
        if (s.print) {
            printed.push_back({now, s.print, s.left});
        }
    }
    ASSERT_EQ(3u, printed.size());
    EXPECT_EQ(1000u, printed[0].nowMs);
    EXPECT_EQ(0u, printed[0].left);
    EXPECT_EQ(61'000u, printed[1].nowMs);
    EXPECT_EQ(299u, printed[1].left);  // the 300 sightings of the minute, less the printed one
    EXPECT_EQ(121'000u, printed[2].nowMs);
    EXPECT_EQ(299u, printed[2].left);
    EXPECT_TRUE(filter.holds("save"));
    EXPECT_EQ(651u, filter.over("save"));
    EXPECT_FALSE(filter.holds("save"));
    EXPECT_EQ(0u, filter.over("save"));  // an end is told once

    // A new failure after the end is a new start, printed at once.
    EXPECT_TRUE(filter.seen("save", 131'200).print);
}

TEST(RepeatFilter, ConditionsAreCountedApart) {
    RepeatFilter filter;
    EXPECT_TRUE(filter.seen("camera", 0).print);
    EXPECT_TRUE(filter.seen("ftp", 10).print);
    EXPECT_FALSE(filter.seen("camera", 20).print);
    EXPECT_FALSE(filter.seen("camera", 30).print);
    EXPECT_EQ((std::vector<std::pair<std::string, std::uint64_t>>{{"camera", 3}, {"ftp", 1}}),
              filter.holding());
    EXPECT_EQ(1u, filter.over("ftp"));
    EXPECT_EQ(3u, filter.over("camera"));
    EXPECT_TRUE(filter.holding().empty());
}

}  // namespace
}  // namespace vardeno::app
