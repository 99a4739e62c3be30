#pragma once
// One housekeeping pass over the destination folder: recordings removed oldest
// first, day by day, while a day is past the age limit or the free space is below
// the floor. Only the recorder's own names are removed (ZIVUD_YYYY_MM_DD day
// folders, their Dnnnn event folders and I_HH_MM_SS__N.jpg files); anything else,
// and every folder that still holds something, stays. Links are never followed.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/Clock.h"
#include "util/Files.h"

namespace vardeno::storage {

inline constexpr std::uint64_t kMegabyte = 1024 * 1024;
// The floor of a new settings file. At this value the floor is the smaller of it and 5 % of
// the file system, so a small disk (an SD card, a nearly full home folder) is not emptied.
inline constexpr std::uint64_t kDefaultMinFreeMB = 1024;
// Recordings this young stay unless a save has just failed for lack of space.
inline constexpr std::int64_t kYoungSeconds = 600;

// What housekeeping keeps, from the settings.
struct Limits {
    std::string Dest_Folder;           // ends with the separator; empty: nothing to look after
    std::int32_t Keep_Days = 0;        // a day folder this many days old goes; 0: no age limit
    std::uint64_t Min_Free_MB = 1024;  // free space kept on the destination's disk; 0: none
    std::string keepPath;  // the same-file-name file, never removed; empty when there is none
    friend bool operator==(const Limits&, const Limits&) = default;
};

// The free space in bytes that `limits` keep on a file system of `total` bytes.
std::uint64_t FloorBytes(const Limits& limits, std::uint64_t total);

// The file system holding the open destination folder; tests give their own.
class SpaceProbe {
  public:
    virtual ~SpaceProbe() = default;
    // Throws std::runtime_error when it cannot be read.
    virtual util::DiskSpace space(const util::Folder& destination) = 0;
};

class SystemSpaceProbe final : public SpaceProbe {
  public:
    util::DiskSpace space(const util::Folder& destination) override;
};

// The files still waiting for upload. Called on the housekeeping thread.
class UploadBacklog {
  public:
    virtual ~UploadBacklog() = default;
    // Their local paths as they are now; taken once per sweep, not once per file.
    virtual std::unordered_set<std::string> waitingFiles() = 0;
    // Whether they are kept while there is room (uploading is on); otherwise they are ordinary
    // recordings, given up when they go.
    virtual bool keepsWaiting() { return true; }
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
    std::uint64_t floor = 0;  // the floor in bytes the pass kept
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
    // What the user should hear of once: the floor cannot be reached, or the destination has
    // become a link and is left alone.
    std::string notice;
    // The disk when the recordings were found unable to reach the floor (or, in a quiet pass,
    // when they were last found so); empty when the floor was reached or not needed.
    std::optional<util::DiskSpace> unreachable;
};

struct PassParts {
    SpaceProbe& space;
    UploadBacklog& backlog;
    util::LocalDateTime now;  // today is the day folder emptied last and never aged
    // Set from another thread; the pass ends after the entry it is at.
    const std::atomic<bool>& stop;
};

// What earlier passes and the recorder decide of a pass.
struct PassOptions {
    // A destination that is a link of the user's own from the start is followed; one that
    // was a folder is refused once it is a link ("housekeeping paused").
    util::Links destination = util::Links::Refuse;
    // A save failed for lack of space just now: the youngest recordings may go too, and
    // the floor is kept whether it can be reached or not.
    bool saveFailed = false;
    // Set after a pass found the floor out of reach: while the disk holds no more free
    // space than then (and is the same size), nothing is removed for the floor.
    std::optional<util::DiskSpace> quietSince;
};

// Runs one pass. A folder or the free space that cannot be read ends it with the
// reason in `failure`; a destination that became a link ends it with `notice`.
PassResult RunPass(const Limits& limits, PassParts parts, PassOptions options = {});

// The one line a removal is reported in, e.g. "removed ZIVUD_2026_12_01: 43,200
// files, 1.8 GB, to keep 1024 MB free".
std::string ReportText(const Removal& removal, const Limits& limits);

}  // namespace vardeno::storage
