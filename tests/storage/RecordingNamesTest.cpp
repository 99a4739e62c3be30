// The recorder's own names read back, and the near misses that are someone else's.

#include "storage/RecordingNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace vardeno::storage {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// A date comes back when the whole name fits and the calendar has that day: 29 February is
// accepted for 2024, a leap year, and refused for 2026.
TEST(DayFolderDate, ReadsTheRecordersDayFoldersOnly) {
    struct Case {
        std::string_view name;
        std::optional<std::chrono::year_month_day> date;
    };
    const Case cases[] = {
        {"ZIVUD_2026_12_01", year(2026) / month(12) / day(1)},
        {"ZIVUD_2024_02_29", year(2024) / month(2) / day(29)},
        {"ZIVUD_2026_02_29", std::nullopt},  // no such day
        {"ZIVUD_2026_13_01", std::nullopt},
        {"ZIVUD_2026_12_1", std::nullopt},
        {"ZIVUD_2026_12_011", std::nullopt},
        {"ZIVUD_2026-12-01", std::nullopt},
        {"zivud_2026_12_01", std::nullopt},
        {"ZIVUD_2026_12_0x", std::nullopt},
        {"ZIVUD_backup", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.date, DayFolderDate(c.name)) << c.name;
    }
}

// A capital D, then at least four digits and nothing after them. D042 is one digit short, and
// D12345 shows that the count may grow past 9999.
TEST(IsEventFolderName, FourDigitsOrMore) {
    EXPECT_TRUE(IsEventFolderName("D0000"));
    EXPECT_TRUE(IsEventFolderName("D0042"));
    EXPECT_TRUE(IsEventFolderName("D12345"));
    EXPECT_FALSE(IsEventFolderName("D042"));
    EXPECT_FALSE(IsEventFolderName("D00a2"));
    EXPECT_FALSE(IsEventFolderName("d0042"));
    EXPECT_FALSE(IsEventFolderName("D0042 copy"));
    EXPECT_FALSE(IsEventFolderName("D"));
}

// The key starts with the seconds since midnight, so 16:50:40 is 57600 + 3000 + 40 = 60640. A
// second of 60 is accepted, as in a leap second, while hour 24 and minute 60 are not.
TEST(RecordingFileKey, ReadsTimeAndFrameNumber) {
    // An empty key means that the name is not the recorder's, and that is how files of others are
    // kept out of a sweep.
    struct Case {
        std::string_view name;
        std::optional<RecordingKey> key;
    };
    const Case cases[] = {
        {"I_16_50_40__00001.jpg", RecordingKey{16 * 3600 + 50 * 60 + 40, 1}},
        {"I_00_00_00__123456.jpg", RecordingKey{0, 123456}},
        {"I_23_59_60__2147483647.jpg", RecordingKey{23 * 3600 + 59 * 60 + 60, 2147483647}},
        {"I_16_50_40__0001.jpg", std::nullopt},  // fewer digits than the recorder writes
        {"I_24_00_00__00001.jpg", std::nullopt},
        {"I_16_60_00__00001.jpg", std::nullopt},
        {"I_16_50_40__00001.jpeg", std::nullopt},
        {"I_16_50_40__00001.JPG", std::nullopt},
        {"I_16_50_40_00001.jpg", std::nullopt},
        {"Img_.jpg", std::nullopt},
        {".I_16_50_40__00001.jpg.123.tmp", std::nullopt},  // a save under way
        {"I_16_50_40__.jpg", std::nullopt},
        // The names given when the first was taken (a quick restart, a second recorder).
        {"I_00_00_00__00001_2.jpg", RecordingKey{0, 1, 2}},
        {"I_00_00_00__00001_13.jpg", RecordingKey{0, 1, 13}},
        {"I_00_00_00__00001_1.jpg", std::nullopt},  // the recorder starts at _2
        {"I_00_00_00__00001_02.jpg", std::nullopt},
        {"I_00_00_00__00001_.jpg", std::nullopt},
        {"I_00_00_00__00001_2_2.jpg", std::nullopt},
        {"I_00_00_00__00001_x.jpg", std::nullopt},
        {"I_00_00_00__0001_2.jpg", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.key, RecordingFileKey(c.name)) << c.name;
    }
}

// Each name here must parse, for an empty optional may not be dereferenced.
TEST(RecordingFileKey, OrdersByTimeThenFrameNumber) {
    // The time decides first, however high the frame number of the earlier file.
    EXPECT_LT(*RecordingFileKey("I_09_59_59__99999.jpg"),
              *RecordingFileKey("I_10_00_00__00001.jpg"));
    // Numbers are compared by value. As text, 100000 would come before 99999.
    EXPECT_LT(*RecordingFileKey("I_10_00_00__99999.jpg"),
              *RecordingFileKey("I_10_00_00__100000.jpg"));
    // A name without a suffix comes before its own _2.
    EXPECT_LT(*RecordingFileKey("I_10_00_00__00001.jpg"),
              *RecordingFileKey("I_10_00_00__00001_2.jpg"));
    // The suffix too counts as a number, so 9 comes before 10.
    EXPECT_LT(*RecordingFileKey("I_10_00_00__00001_9.jpg"),
              *RecordingFileKey("I_10_00_00__00001_10.jpg"));
}

}  // namespace
}  // namespace vardeno::storage
