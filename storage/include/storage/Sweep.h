#pragma once
// One housekeeping pass over the destination folder: recordings removed oldest
// first, day by day, while a day is past the age limit or the free space is below
// the floor. Only the recorder's own names are removed (ZIVUD_YYYY_MM_DD day
// folders, their Dnnnn event folders and I_HH_MM_SS__N.jpg files); anything else,
// and every folder that still holds something, stays. Links are never followed.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/Clock.h"

namespace vardeno::storage {

inline constexpr std::uint64_t kMegabyte = 1024 * 1024;

// What housekeeping keeps, from the settings.
struct Limits {
    std::string Dest_Folder;           // ends with the separator; empty: nothing to look after
    std::int32_t Keep_Days = 0;        // a day folder this many days old goes; 0: no age limit
    std::uint64_t Min_Free_MB = 1024;  // free space kept on the destination's disk; 0: none
    std::string keepPath;  // the same-file-name file, never removed; empty when there is none
    friend bool operator==(const Limits&, const Limits&) = default;
};

// The free space of the file system holding a folder; tests give their own.
class SpaceProbe {
  public:
    virtual ~SpaceProbe() = default;
    // Throws std::runtime_error when it cannot be read.
    virtual std::uint64_t freeBytes(const std::string& folder) = 0;
};

class SystemSpaceProbe final : public SpaceProbe {
  public:
    std::uint64_t freeBytes(const std::string& folder) override;
};

// The files still waiting for upload. Called on the housekeeping thread.
class UploadBacklog {
  public:
    virtual ~UploadBacklog() = default;
    // Their local paths as they are now; taken once per sweep, not once per file.
    virtual std::unordered_set<std::string> waitingFiles() = 0;
    // The file is removed before it was sent: it leaves the backlog for that reason.
    virtual void giveUp(const std::string& path, std::string_view reason) = 0;
};

// Why files were removed: the day is past the age limit, the free space is below the
// floor, or below half of it, where files waiting for upload go too.
enum class Reason { Age, FreeSpace, HardFloor };

// What a pass removed from one day folder for one reason.
struct Removal {
    std::string dayFolder;  // its name
    Reason reason = Reason::FreeSpace;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t givenUp = 0;   // of the files, those that were still waiting for upload
    std::uint64_t failures = 0;  // files that could not be removed
    std::string firstFailure;    // why the first of them could not
};

struct PassResult {
    std::vector<Removal> removals;
    std::string failure;      // why the pass ended early; what it removed until then is above
    bool stopped = false;     // the stop request ended it early
    bool belowFloor = false;  // it ended with less free space than the floor
};

struct PassParts {
    SpaceProbe& space;
    UploadBacklog& backlog;
    util::LocalDateTime now;  // today is the day folder emptied last and never aged
    // Set from another thread; the pass ends after the entry it is at.
    const std::atomic<bool>& stop;
};

// Runs one pass. A folder or the free space that cannot be read ends it with the
// reason in `failure`.
PassResult RunPass(const Limits& limits, PassParts parts);

// The one line a removal is reported in, e.g. "removed ZIVUD_2026_12_01: 43,200
// files, 1.8 GB, to keep 1024 MB free".
std::string ReportText(const Removal& removal, const Limits& limits);

}  // namespace vardeno::storage
