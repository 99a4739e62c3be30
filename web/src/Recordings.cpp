/*
 * Turns a tree of day folders, which hold pictures and event folders, into listings, and matches
 * request paths to single files in it. EntryOf decides which names count as recordings for
 * listings and paths alike, so both accept the same names. Listings open the root, then a day,
 * then an event, and FilesIn reads the pictures; nothing is kept between calls. A path becomes a
 * RecordingTarget in ParseRecordingPath, and RecordingFile then checks that target on disk. A
 * folder that is missing or cannot be opened gives an empty result or is left out.
 */
#include "web/Recordings.h"

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

#include "storage/RecordingNames.h"
#include "util/Files.h"

namespace vardeno::web {
namespace {

constexpr std::size_t kLongestPath = 512;

// The name with its "_k" taken off, and k; k is 0 when the name has none.
std::pair<std::string, std::int64_t> WithoutCopy(std::string_view name) {
    constexpr std::string_view kExtension = ".jpg";
    constexpr std::size_t kFrameAt = 12;  // after "I_HH_MM_SS__"
    if (!name.ends_with(kExtension)) {
        return {std::string(name), 0};
    }
    const std::string_view stem = name.substr(0, name.size() - kExtension.size());
    const auto underscore = stem.rfind('_');
    // Without a copy number the last underscore is at 11, inside the "__", so a suffix has to
    // start beyond the frame number's first character at 12. An empty suffix, or one of more than
    // nine digits, leaves the name whole for RecordingFileKey to judge. Nine digits cannot
    // overflow the sum below.
    if (underscore == std::string_view::npos || underscore <= kFrameAt ||
        underscore + 1 == stem.size() || underscore + 1 + 9 < stem.size()) {
        return {std::string(name), 0};
    }
    std::int64_t copy = 0;
    for (const char c : stem.substr(underscore + 1)) {
        if (c < '0' || c > '9') {
            return {std::string(name), 0};
        }
        copy = copy * 10 + (c - '0');
    }
    // The recorder counts taken names from 2, without leading zeros.
    if (copy < 2 || stem[underscore + 1] == '0') {
        // -1 tells EntryOf to drop the name, unlike 0, which means no suffix: "_0", "_1" and "_02"
        // end here.
        return {std::string(name), -1};
    }
    // "I_08_30_15__7_2.jpg" has its last underscore at 13, so it gives "I_08_30_15__7.jpg" and 2.
    return {std::string(stem.substr(0, underscore)) + std::string(kExtension), copy};
}

// The key is read from the name without its copy number, but the entry keeps the full name, since
// that is what is on disk. The size stays 0 until FilesIn fills it in.
std::optional<FileEntry> EntryOf(std::string_view name) {
    const auto [plain, copy] = WithoutCopy(name);
    if (copy < 0) {
        return std::nullopt;
    }
    const auto key = storage::RecordingFileKey(plain);
    if (!key) {
        return std::nullopt;
    }
    return FileEntry{.name = std::string(name),
                     .secondOfDay = key->secondOfDay,
                     .number = key->number,
                     .copy = copy,
                     .size = 0};
}

// Numbers are compared as values, so copy 10 follows copy 9, and the plain name, with copy 0,
// precedes its copies.
bool Earlier(const FileEntry& a, const FileEntry& b) {
    return std::tie(a.secondOfDay, a.number, a.copy) < std::tie(b.secondOfDay, b.number, b.copy);
}

bool IsDayName(std::string_view name) {
    return storage::DayFolderDate(name).has_value();
}

// The recording files directly in a folder, sizes included, in the order taken.
std::vector<FileEntry> FilesIn(util::Folder& folder) {
    std::vector<FileEntry> files;
    // This runs the folder's next() to its end, so a caller that also wants the subfolders opens
    // the folder again.
    while (const auto entry = folder.next()) {
        if (entry->kind != util::EntryKind::File) {
            continue;
        }
        auto file = EntryOf(entry->name);
        if (!file) {
            continue;
        }
        // A file whose size cannot be had, for example because it was removed after next() named
        // it, is left out rather than listed with size 0.
        if (const auto space = folder.fileSpace(entry->name)) {
            file->size = space->size;
            files.push_back(std::move(*file));
        }
    }
    std::sort(files.begin(), files.end(), Earlier);
    return files;
}

// A folder in `folder`; none when it is gone, is a link or cannot be opened.
std::optional<util::Folder> OpenInside(const util::Folder& folder, std::string_view name) {
    try {
        return folder.openIfAny(name);
    } catch (const util::FileError&) {
        // ListDays relies on this to step over one unreadable day and still list the others.
        return std::nullopt;
    }
}

std::optional<util::Folder> OpenRoot(const std::string& destination) {
    try {
        // The destination itself may be a link, whereas links below it are not followed.
        return util::Folder::OpenIfAny(destination, util::Links::Follow);
    } catch (const util::FileError&) {
        return std::nullopt;
    }
}

std::optional<util::Folder> OpenDay(const std::string& destination, std::string_view day) {
    // The name is checked before the disk is touched, so text from a request that is no day name
    // opens nothing.
    if (!IsDayName(day)) {
        return std::nullopt;
    }
    auto root = OpenRoot(destination);
    if (!root) {
        return std::nullopt;
    }
    return OpenInside(*root, day);
}

}  // namespace

bool IsRecordingName(std::string_view name) {
    return EntryOf(name).has_value();
}

std::vector<DaySummary> ListDays(const std::string& destination) {
    std::vector<DaySummary> days;
    auto root = OpenRoot(destination);
    if (!root) {
        return days;
    }
    while (const auto entry = root->next()) {
        if (entry->kind != util::EntryKind::Folder || !IsDayName(entry->name)) {
            continue;
        }
        auto day = OpenInside(*root, entry->name);
        if (!day) {
            continue;
        }
        DaySummary summary{.name = entry->name, .files = 0, .bytes = 0};
        std::vector<std::string> events;
        for (const FileEntry& file : FilesIn(*day)) {
            ++summary.files;
            summary.bytes += file.size;
        }
        // FilesIn has used up the first enumeration, so the event folders come from a second one.
        // If this opening fails, the day is still listed with the pictures counted so far.
        auto again = OpenInside(*root, entry->name);
        while (again) {
            const auto inner = again->next();
            if (!inner) {
                break;
            }
            if (inner->kind == util::EntryKind::Folder && storage::IsEventFolderName(inner->name)) {
                if (auto event = OpenInside(*again, inner->name)) {
                    for (const FileEntry& file : FilesIn(*event)) {
                        ++summary.files;
                        summary.bytes += file.size;
                    }
                }
            }
        }
        days.push_back(std::move(summary));
    }
    std::sort(days.begin(), days.end(),
              [](const DaySummary& a, const DaySummary& b) { return a.name > b.name; });
    return days;
}

std::optional<DayListing> ListDay(const std::string& destination, std::string_view day) {
    auto folder = OpenDay(destination, day);
    if (!folder) {
        return std::nullopt;
    }
    DayListing listing;
    for (FileEntry& file : FilesIn(*folder)) {
        // Second 30600 (08:30) lands in hour 8; the remainder sends 86400 to 0 instead of 24.
        // FilesIn has already sorted the files, so each hour keeps their order.
        listing.hours[static_cast<std::size_t>(file.secondOfDay / 3600 % 24)].push_back(
            std::move(file));
    }
    auto again = OpenDay(destination, day);
    while (again) {
        const auto entry = again->next();
        if (!entry) {
            break;
        }
        if (entry->kind != util::EntryKind::Folder || !storage::IsEventFolderName(entry->name)) {
            continue;
        }
        if (auto event = OpenInside(*again, entry->name)) {
            listing.events.push_back({.name = entry->name, .files = FilesIn(*event)});
        }
    }
    std::sort(listing.events.begin(), listing.events.end(),
              [](const EventSummary& a, const EventSummary& b) {
                  // Shorter names go first, so of two names with the same beginning, the one
                  // ending in 9 precedes the one ending in 10, which plain text order would
                  // reverse.
                  return a.name.size() != b.name.size() ? a.name.size() < b.name.size()
                                                        : a.name < b.name;
              });
    return listing;
}

std::optional<std::vector<FileEntry>> ListEvent(const std::string& destination,
                                                std::string_view day, std::string_view event) {
    // As with the day in OpenDay, the event name has to pass its check before it is used to open a
    // folder.
    if (!storage::IsEventFolderName(event)) {
        return std::nullopt;
    }
    auto folder = OpenDay(destination, day);
    if (!folder) {
        return std::nullopt;
    }
    auto inner = OpenInside(*folder, event);
    if (!inner) {
        return std::nullopt;
    }
    return FilesIn(*inner);
}

std::optional<std::vector<FileEntry>> ListHour(const std::string& destination, std::string_view day,
                                               int hour) {
    auto folder = OpenDay(destination, day);
    if (!folder) {
        return std::nullopt;
    }
    std::vector<FileEntry> files = FilesIn(*folder);
    // Pictures inside event folders are not included. An hour without pictures gives an empty
    // list, while a missing day gives no list.
    std::erase_if(files, [hour](const FileEntry& f) { return f.secondOfDay / 3600 != hour; });
    return files;
}

namespace {

// "H00" to "H23".
int HourOf(std::string_view name) {
    if (name.size() != 3 || name[0] != 'H' || name[1] < '0' || name[1] > '2' || name[2] < '0' ||
        name[2] > '9') {
        return -1;
    }
    const int hour = (name[1] - '0') * 10 + (name[2] - '0');
    // The digit checks still let "H24" to "H29" through; they become -1 here.
    return hour < 24 ? hour : -1;
}

// Splits at slashes and keeps empty parts: "a/b/" gives "a", "b" and "", while "a/b" gives two
// parts. That last empty part is how ParseRecordingPath tells a folder from a file. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> Segments(std::string_view rest) {
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
        if (rest.empty()) {
            parts.emplace_back();  // a folder's trailing slash
        }
    }
    return parts;
}

}  // namespace

// Judges by names alone, without looking at the disk. Where nothing matches, kind keeps its
// default although day or event may already be set, so callers have to go by kind.
RecordingTarget ParseRecordingPath(std::string_view rest) {
    using Kind = RecordingTarget::Kind;
    RecordingTarget target;
    if (rest.empty()) {
        target.kind = Kind::Days;
        return target;
    }
    const std::vector<std::string_view> parts = Segments(rest);
    if (!IsDayName(parts[0])) {
        return target;
    }
    target.day = std::string(parts[0]);
    if (parts.size() == 2 && parts[1].empty()) {
        target.kind = Kind::Day;
        return target;
    }
    if (parts.size() == 2 && IsRecordingName(parts[1])) {
        target.kind = Kind::File;
        target.file = std::string(parts[1]);
        return target;
    }
    // An hour needs its trailing slash: "H08/" after the day gives two further parts, the last one
    // empty, and hour 8.
    if (parts.size() == 3 && parts[2].empty() && HourOf(parts[1]) >= 0) {
        target.kind = Kind::Hour;
        target.hour = HourOf(parts[1]);
        return target;
    }
    if (parts.size() < 2 || !storage::IsEventFolderName(parts[1])) {
        return target;
    }
    target.event = std::string(parts[1]);
    if (parts.size() == 3 && parts[2].empty()) {
        target.kind = Kind::Event;
    } else if (parts.size() == 3 && IsRecordingName(parts[2])) {
        target.kind = Kind::File;
        target.file = std::string(parts[2]);
    }
    return target;
}

// Walks from the day down to the file and checks the kind at each level with links refused, so a
// link in place of a folder or file gives no path. Day, event and file are joined as they stand,
// which relies on ParseRecordingPath having checked those names.
std::optional<std::string> RecordingFile(const std::string& destination,
                                         const RecordingTarget& target) {
    if (target.kind != RecordingTarget::Kind::File) {
        return std::nullopt;
    }
    std::string path = util::WithSeparator(destination) + target.day;
    try {
        if (util::FactsOf(path, util::Links::Refuse).kind != util::EntryKind::Folder) {
            return std::nullopt;
        }
        if (!target.event.empty()) {
            path += util::kSeparator + target.event;
            if (util::FactsOf(path, util::Links::Refuse).kind != util::EntryKind::Folder) {
                return std::nullopt;
            }
        }
        path += util::kSeparator + target.file;
        if (util::FactsOf(path, util::Links::Refuse).kind != util::EntryKind::File) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;  // cannot be looked at: as if missing
    }
    return path;
}

// An empty result means that the path is acceptable; otherwise it is the reason for refusal.
// Length comes first, so the scans below see at most 512 bytes.
std::string BadPathReason(std::string_view path) {
    if (path.size() > kLongestPath) {
        return "path too long";
    }
    for (const char c : path) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character; as unsigned it is 195.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return "control character in path";
        }
        // Percent signs are refused outright, so the dot and slash checks below need no decoding.
        if (c == '%') {
            return "escape in path";
        }
        if (c == '\\') {
            return "back slash in path";
        }
    }
    if (!path.starts_with('/')) {
        return "path not absolute";
    }
    // The check above guarantees a leading slash, so substr(1) is in range even for "/", which
    // yields no segments.
    for (const std::string_view part : Segments(path.substr(1))) {
        if (part == "." || part == "..") {
            return "dot segment in path";
        }
    }
    // Segments hands back empty parts without complaint, so double slashes need their own search.
    // A single trailing slash passes.
    if (path.find("//") != std::string_view::npos) {
        return "empty segment in path";
    }
    return {};
}

}  // namespace vardeno::web
