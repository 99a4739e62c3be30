#include "storage/Sweep.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include "storage/RecordingNames.h"
#include "util/Files.h"

namespace vardeno::storage {
namespace {

namespace chrono = std::chrono;

struct Day {
    chrono::year_month_day date;
    std::string name;
    bool today = false;
};

struct Recording {
    RecordingKey key;
    std::size_t folder = 0;  // 0: the day folder itself, then its event folders in turn
    std::string name;
};

// "43,200"
std::string Count(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text.push_back(',');
        }
        text.push_back(digits[i]);
    }
    return text;
}

// "1.8 GB", in units of 1024.
std::string Size(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    std::uint64_t unit = 1024;
    std::size_t index = 0;
    while (index + 1 < std::size(kUnits) && bytes >= unit * 1024) {
        unit *= 1024;
        ++index;
    }
    // One decimal, rounded.
    const std::uint64_t tenths = (bytes * 10 + unit / 2) / unit;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[index];
}

std::string Plural(std::uint64_t n, std::string_view one) {
    return Count(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// "1024 MB", or "3.2 MB" for a floor that is no whole number of them.
std::string Megabytes(std::uint64_t bytes) {
    if (bytes % kMegabyte == 0) {
        return std::to_string(bytes / kMegabyte) + " MB";
    }
    return Size(bytes);
}

// Why, as the end of a report line and as the reason a file is given up for upload.
std::string Why(Reason reason, const Limits& limits, std::uint64_t floor) {
    switch (reason) {
        case Reason::Age:
            return "to keep at most " + Plural(static_cast<std::uint64_t>(limits.Keep_Days), "day");
        case Reason::FreeSpace:
            return "to keep " + Megabytes(floor) + " free";
        case Reason::HardFloor:
            return "to keep " + Megabytes(floor / 2) + " free";
    }
    return {};
}

// The name without its last separator: the folder's own name, which a link may have taken.
std::string WithoutSeparator(std::string path) {
    while (path.size() > 1 && path.back() == util::kSeparator) {
        path.pop_back();
    }
    return path;
}

// Local seconds since 1970, for the age of a recording by its day folder and name; a
// change of the clocks shifts it by an hour at most, which errs on the side of keeping.
std::int64_t LocalSeconds(chrono::year_month_day date, std::int64_t secondOfDay) {
    return std::int64_t{chrono::sys_days(date).time_since_epoch().count()} * 86400 + secondOfDay;
}

bool NotEmptyReason(std::error_code error) {
    return error == std::errc::directory_not_empty || error == std::errc::file_exists;
}

class Pass {
  public:
    Pass(const Limits& limits, PassParts parts, PassOptions options)
        : limits_(limits), parts_(parts), options_(std::move(options)) {
        const util::LocalDateTime& now = parts.now;
        const chrono::year_month_day today{chrono::year(now.year),
                                           chrono::month(static_cast<unsigned>(now.month)),
                                           chrono::day(static_cast<unsigned>(now.day))};
        youngFrom_ =
            LocalSeconds(today, std::int64_t{now.hour} * 3600 + now.minute * 60 + now.second) -
            kYoungSeconds;
    }

    PassResult run() {
        try {
            sweepAll();
        } catch (const std::exception& e) {
            result_.failure = e.what();
        }
        // A day folder gets its entry before its first removal, so a failure half-way
        // still reports what went.
        std::erase_if(result_.removals,
                      [](const Removal& r) { return r.files == 0 && r.failures == 0; });
        return std::move(result_);
    }

  private:
    // Files waiting for upload stay in the first sweep; the second, only below half the
    // floor, takes them too.
    enum class Sweep { KeepWaiting, WaitingToo };

    void sweepAll() {
        if (limits_.Dest_Folder.empty() || (limits_.Keep_Days <= 0 && limits_.Min_Free_MB == 0)) {
            return;
        }
        const std::string name = WithoutSeparator(limits_.Dest_Folder);
        if (options_.destination == util::Links::Refuse &&
            util::FactsOf(name, util::Links::Refuse).kind == util::EntryKind::Link) {
            result_.notice = "the destination " + name + " is now a symbolic link to " +
                             util::LinkText(name) + "; housekeeping paused";
            return;
        }
        // Refused as a link, the folder opened is the one looked at: a link put in its place
        // meanwhile fails the open instead of leading elsewhere.
        std::optional<util::Folder> dest = util::Folder::OpenIfAny(name, options_.destination);
        if (!dest) {
            return;  // nothing recorded yet
        }
        dest_ = &*dest;
        if (limits_.Min_Free_MB > 0) {
            disk_ = parts_.space.space(*dest);
            floor_ = FloorBytes(limits_, disk_.total);
            free_ = disk_.free;
        }
        if (limits_.Keep_Days <= 0 && free_ >= floor_) {
            return;  // the once-a-minute case: one look at the free space
        }
        std::vector<Day> days = listDays(*dest);
        const std::optional<util::DiskSpace>& quiet = options_.quietSince;
        if (free_ < floor_ && !options_.saveFailed && quiet && quiet->total == disk_.total &&
            disk_.free <= quiet->free) {
            // The floor was out of reach and nothing was freed since: only the age limit removes.
            ageOnly_ = true;
            result_.belowFloor = true;
            result_.unreachable = quiet;
            sweep(*dest, days, Sweep::KeepWaiting);
            return;
        }
        sweep(*dest, days, Sweep::KeepWaiting);
        if (!result_.stopped && free_ < floor_ / 2) {
            sweep(*dest, days, Sweep::WaitingToo);
        }
        result_.belowFloor = free_ < floor_;
        if (result_.belowFloor && !result_.stopped) {
            // Every day was gone through: what is left must stay (the newest, and the files
            // waiting for upload above half the floor).
            result_.unreachable = parts_.space.space(*dest);
            result_.notice = "the disk holds only " + Size(removedBytes_ + keptBytes_) +
                             " of recordings; " + Megabytes(floor_) +
                             " free cannot be reached; the newest are kept";
        }
    }

    // Made in the last ten minutes. A name far in the future came from a clock set wrong
    // and ages like an old one, or it would stay for ever.
    bool young(const Day& day, const Recording& recording) const {
        const std::int64_t at = LocalSeconds(day.date, recording.key.secondOfDay);
        return !options_.saveFailed && at > youngFrom_ && at <= youngFrom_ + 2 * kYoungSeconds;
    }

    std::vector<Day> listDays(util::Folder& dest) {
        const util::LocalDateTime& now = parts_.now;
        const chrono::year_month_day today{chrono::year(now.year),
                                           chrono::month(static_cast<unsigned>(now.month)),
                                           chrono::day(static_cast<unsigned>(now.day))};
        std::vector<Day> days;
        while (const auto entry = dest.next()) {
            if (entry->kind != util::EntryKind::Folder) {
                continue;
            }
            if (const auto date = DayFolderDate(entry->name)) {
                days.push_back({*date, entry->name, *date == today});
            }
        }
        // Oldest first, today's last whatever the others' dates.
        std::sort(days.begin(), days.end(), [](const Day& a, const Day& b) {
            return std::pair(a.today, chrono::sys_days(a.date)) <
                   std::pair(b.today, chrono::sys_days(b.date));
        });
        return days;
    }

    bool aged(const Day& day) const {
        if (limits_.Keep_Days <= 0 || day.today) {
            return false;
        }
        const util::LocalDateTime& now = parts_.now;
        const chrono::sys_days today{chrono::year(now.year) /
                                     chrono::month(static_cast<unsigned>(now.month)) /
                                     chrono::day(static_cast<unsigned>(now.day))};
        return chrono::sys_days(day.date) <= today - chrono::days(limits_.Keep_Days);
    }

    std::uint64_t target(Sweep sweep) const {
        return sweep == Sweep::KeepWaiting ? floor_ : floor_ / 2;
    }

    void sweep(util::Folder& dest, const std::vector<Day>& days, Sweep sweep) {
        waiting_.reset();
        keptBytes_ = 0;  // what the last sweep kept is what is left
        for (const Day& day : days) {
            const bool old = sweep == Sweep::KeepWaiting && aged(day);
            if (!old && (ageOnly_ || free_ >= target(sweep))) {
                return;  // the days after this one are younger still
            }
            const Reason reason = old                           ? Reason::Age
                                  : sweep == Sweep::KeepWaiting ? Reason::FreeSpace
                                                                : Reason::HardFloor;
            clearDay(dest, day, reason, sweep);
            if (result_.stopped) {
                return;
            }
        }
    }

    bool stopRequested() {
        if (parts_.stop.load(std::memory_order_relaxed)) {
            result_.stopped = true;
        }
        return result_.stopped;
    }

    const std::unordered_set<std::string>& waiting() {
        if (!waiting_) {
            waiting_ = parts_.backlog.waitingFiles();
            keepsWaiting_ = parts_.backlog.keepsWaiting();
        }
        return *waiting_;
    }

    bool keepsWaiting() {
        waiting();
        return keepsWaiting_;
    }

    // The day's recordings, oldest first. Their folder is an index into `eventNames`,
    // where 0 stands for the day folder itself. An event folder is open only while it is
    // read: a day may hold more events than a process may hold open folders.
    std::vector<Recording> listRecordings(util::Folder& dayFolder,
                                          std::vector<std::string>& eventNames) {
        std::vector<Recording> recordings;
        std::vector<std::string> events;
        const auto read = [&](util::Folder& folder, std::size_t index, bool takeEvents) {
            while (const auto entry = folder.next()) {
                if (stopRequested()) {
                    return;
                }
                if (entry->kind == util::EntryKind::File) {
                    if (const auto key = RecordingFileKey(entry->name)) {
                        recordings.push_back({*key, index, entry->name});
                    }
                } else if (takeEvents && entry->kind == util::EntryKind::Folder &&
                           IsEventFolderName(entry->name)) {
                    events.push_back(entry->name);
                }
            }
        };
        read(dayFolder, 0, true);
        for (std::string& name : events) {
            if (result_.stopped) {
                return {};
            }
            if (std::optional<util::Folder> event = dayFolder.openIfAny(name)) {
                eventNames.push_back(std::move(name));
                read(*event, eventNames.size() - 1, false);
            }
        }
        if (result_.stopped) {
            return {};
        }
        std::sort(recordings.begin(), recordings.end(), [](const Recording& a, const Recording& b) {
            return std::tie(a.key, a.folder, a.name) < std::tie(b.key, b.folder, b.name);
        });
        return recordings;
    }

    void clearDay(util::Folder& dest, const Day& day, Reason reason, Sweep sweep) {
        std::optional<util::Folder> dayFolder = dest.openIfAny(day.name);
        if (!dayFolder) {
            return;
        }
        std::vector<std::string> eventNames{std::string()};
        const std::vector<Recording> recordings = listRecordings(*dayFolder, eventNames);
        if (!recordings.empty()) {
            waiting();  // taken once the listing is read, before the first removal
        }

        Removal& removal = result_.removals.emplace_back();
        removal.dayFolder = day.name;
        removal.reason = reason;
        removal.floor = floor_;
        // The event folder of the recording at hand; the time order keeps an event's
        // files together, so each is opened about once.
        std::optional<util::Folder> event;
        std::size_t eventIndex = 0;
        for (const Recording& recording : recordings) {
            if (stopRequested()) {
                break;
            }
            if (reason != Reason::Age && free_ >= target(sweep)) {
                break;
            }
            const bool isYoung = young(day, recording);
            if (recording.folder == 0) {
                removeRecording(*dayFolder, recording.name, isYoung, sweep, removal);
                continue;
            }
            if (recording.folder != eventIndex) {
                event = dayFolder->openIfAny(eventNames[recording.folder]);
                eventIndex = recording.folder;
            }
            if (event) {
                removeRecording(*event, recording.name, isYoung, sweep, removal);
            }
        }
        event.reset();
        // Today's folders stay: the recorder may be about to write into them.
        if (!day.today && !result_.stopped) {
            for (std::size_t index = 1; index < eventNames.size(); ++index) {
                removeFolder(*dayFolder, eventNames[index], removal);
            }
            removeFolder(dest, day.name, removal);
        }
    }

    // A young recording stays: the recorder may have just shown, or be about to send it.
    void removeRecording(const util::Folder& folder, const std::string& name, bool young,
                         Sweep sweep, Removal& removal) {
        const std::string path = folder.path() + name;
        const bool isWaiting = waiting().contains(path);
        const bool keep = young || path == limits_.keepPath ||
                          (isWaiting && sweep == Sweep::KeepWaiting && keepsWaiting());
        const std::optional<util::FileSpace> space = folder.fileSpace(name);
        if (!space) {
            return;  // gone since the listing
        }
        if (keep) {
            keptBytes_ += space->allocated;
            return;
        }
        if (const std::error_code error = folder.removeFile(name)) {
            noteFailure(removal, "cannot remove " + path + ": " + error.message());
            return;
        }
        if (isWaiting) {
            parts_.backlog.giveUp(path, "removed " + Why(removal.reason, limits_, floor_));
            ++removal.givenUp;
        }
        ++removal.files;
        removal.bytes += space->size;
        removedBytes_ += space->allocated;
        free_ += space->allocated;
        // The estimate says enough: ask the disk, which the recorder keeps filling.
        if (floor_ > 0 && free_ >= target(sweep)) {
            free_ = parts_.space.space(*dest_).free;
        }
    }

    void removeFolder(const util::Folder& parent, const std::string& name, Removal& removal) {
        const std::error_code error = parent.removeFolder(name);
        // A folder that still holds something, kept or not ours, stays.
        if (error && !NotEmptyReason(error)) {
            noteFailure(removal, "cannot remove " + parent.path() + name + ": " + error.message());
        }
    }

    static void noteFailure(Removal& removal, std::string text) {
        if (removal.failures++ == 0) {
            removal.firstFailure = std::move(text);
        }
    }

    const Limits& limits_;
    PassParts parts_;
    const PassOptions options_;
    std::int64_t youngFrom_ = 0;  // local seconds: recordings after this are young
    const util::Folder* dest_ = nullptr;
    util::DiskSpace disk_;
    std::uint64_t floor_ = 0;
    std::uint64_t free_ = 0;
    bool ageOnly_ = false;            // the floor is out of reach: only the age limit removes
    std::uint64_t removedBytes_ = 0;  // on the disk, by the whole pass
    std::uint64_t keptBytes_ = 0;     // by the last sweep
    std::optional<std::unordered_set<std::string>> waiting_;
    bool keepsWaiting_ = true;
    PassResult result_;
};

}  // namespace

std::uint64_t FloorBytes(const Limits& limits, std::uint64_t total) {
    const std::uint64_t floor = limits.Min_Free_MB * kMegabyte;
    if (limits.Min_Free_MB == kDefaultMinFreeMB) {
        return std::min(floor, total / 20);
    }
    return floor;
}

util::DiskSpace SystemSpaceProbe::space(const util::Folder& destination) {
    return destination.diskSpace();
}

PassResult RunPass(const Limits& limits, PassParts parts, PassOptions options) {
    return Pass(limits, parts, std::move(options)).run();
}

std::string ReportText(const Removal& removal, const Limits& limits) {
    std::string text;
    if (removal.files > 0) {
        // Below half the floor files go that were to be sent; with uploading off they are
        // ordinary recordings, given up only so that the backlog's count stays true.
        if (removal.givenUp > 0 && removal.reason == Reason::HardFloor) {
            text = "warning: ";
        }
        text += "removed " + removal.dayFolder + ": " + Plural(removal.files, "file") + ", " +
                Size(removal.bytes);
        if (removal.givenUp > 0) {
            text += ", " + Count(removal.givenUp) + " of them waiting for upload and given up";
        }
        const std::uint64_t floor =
            removal.floor != 0 ? removal.floor : limits.Min_Free_MB * kMegabyte;
        text += ", " + Why(removal.reason, limits, floor);
    }
    if (removal.failures > 0) {
        text += text.empty() ? "" : "; ";
        text += "could not remove " + Plural(removal.failures, "item") + " in " +
                removal.dayFolder + " (" + removal.firstFailure + ")";
    }
    return text;
}

}  // namespace vardeno::storage
