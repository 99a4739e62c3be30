#pragma once
// The names the recorder gives under the destination folder, read back: the only
// names housekeeping ever removes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vardeno::storage {

// "ZIVUD_YYYY_MM_DD" with a real date.
std::optional<std::chrono::year_month_day> DayFolderDate(std::string_view name);

// "D" and the event number, four digits at least.
bool IsEventFolderName(std::string_view name);

// Where a recording stands in its day: its time, then its frame number.
struct RecordingKey {
    std::int32_t secondOfDay = 0;
    std::int64_t number = 0;
    friend auto operator<=>(const RecordingKey&, const RecordingKey&) = default;
};

// "I_HH_MM_SS__N.jpg", N the frame number with five digits at least.
std::optional<RecordingKey> RecordingFileKey(std::string_view name);

}  // namespace vardeno::storage
