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
    std::int64_t copy = 1;  // the _2, _3... of a name that was taken
    friend auto operator<=>(const RecordingKey&, const RecordingKey&) = default;
};

// "I_HH_MM_SS__N.jpg", N the frame number with five digits at least, or
// "I_HH_MM_SS__N_K.jpg" with K from 2 on, the name given when the first was taken.
std::optional<RecordingKey> RecordingFileKey(std::string_view name);

}  // namespace vardeno::storage
