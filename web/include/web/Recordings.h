#pragma once
// The recordings under the destination folder as the web view shows them: only the
// names the recorder writes (day folders, event folders, picture files) are listed
// or served, and no symbolic link is followed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardeno::web {

// "I_HH_MM_SS__N.jpg", or with the "_k" a taken name gets ("I_16_50_40__00007_2.jpg").
bool IsRecordingName(std::string_view name);

struct FileEntry {
    std::string name;
    std::int32_t secondOfDay = 0;
    std::int64_t number = 0;  // the frame number
    std::int64_t copy = 0;    // the "_k" of a taken name; 0 without
    std::uint64_t size = 0;
};

struct DaySummary {
    std::string name;  // ZIVUD_YYYY_MM_DD
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
};

struct EventSummary {
    std::string name;              // Dnnnn
    std::vector<FileEntry> files;  // in the order taken
};

struct DayListing {
    std::vector<EventSummary> events;              // by number
    std::array<std::vector<FileEntry>, 24> hours;  // the continuous files of each hour
};

// The day folders, newest first. Nothing when the destination is not there.
std::vector<DaySummary> ListDays(const std::string& destination);
std::optional<DayListing> ListDay(const std::string& destination, std::string_view day);
// An event folder's files, or an hour's continuous files ("H07"), in the order taken.
std::optional<std::vector<FileEntry>> ListEvent(const std::string& destination,
                                                std::string_view day, std::string_view event);
std::optional<std::vector<FileEntry>> ListHour(const std::string& destination, std::string_view day,
                                               int hour);

// What a request's path names under "/recordings/", checked name by name.
struct RecordingTarget {
    enum class Kind { Days, Day, Event, Hour, File, Missing };
    Kind kind = Kind::Missing;
    std::string day;
    std::string event;  // Dnnnn, empty outside an event
    std::string file;
    int hour = -1;
};
// `rest` is the path after "/recordings/", already free of escapes and dot segments.
RecordingTarget ParseRecordingPath(std::string_view rest);

// The full path of a file the target names, when it is a regular file reached through
// real folders only; none otherwise (a link anywhere on the way included).
std::optional<std::string> RecordingFile(const std::string& destination,
                                         const RecordingTarget& target);

// Why a request's raw path (before any decoding) is refused with 400: escapes ("%2e",
// "%2f", "%00"), dot segments, back slashes, control bytes, more than 512 bytes.
// Empty when it may be looked at. The recorder's names need no escapes, so none is taken.
std::string BadPathReason(std::string_view path);

}  // namespace vardeno::web
