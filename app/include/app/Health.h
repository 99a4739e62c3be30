#pragma once
// The recorder's health at a glance, for the notification-area icon and its tip:
// what it is doing, and what fails, since when. No Qt. Runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "upload/UploadQueue.h"
#include "util/Clock.h"

namespace vardeno::app {

enum class Activity { Idle, Armed, Recording };

// One fault at a time: the first that applies, in this order (a lost camera
// makes failing saves and uploads moot).
enum class Fault { None, CameraLost, SavesFailing, TickFailing, DiskNearlyFull, UploadsFailing };

struct Health {
    Activity activity = Activity::Idle;
    Fault fault = Fault::None;
    util::LocalDateTime faultSince{};  // when the current fault began
    bool uploadsOn = false;
    std::size_t filesWaiting = 0;  // recorded files not yet on the server
    friend bool operator==(const Health&, const Health&) = default;
};

// What the health is read from, once per event.
struct HealthInputs {
    bool recording = false;  // continuous, or motion recording under way
    bool armed = false;      // waiting for motion
    Fault recorderFault = Fault::None;
    bool diskNearlyFull = false;  // where the files are saved
    bool uploadsOn = false;
    bool uploadFailing = false;  // the last upload run failed
    std::size_t filesWaiting = 0;
};

// Keeps when the current fault began.
class HealthWatch {
  public:
    // True when the health differs from before (the view repaints only then).
    bool update(const HealthInputs& inputs, const util::LocalDateTime& now);
    const Health& health() const { return health_; }

  private:
    Health health_;
};

// The state in words: "recording, 12 files waiting to upload", "camera lost
// since 14:02"; a fault from an earlier day than now carries its date.
std::string HealthText(const Health& health, const util::LocalDateTime& now);

// The fault in a few words ("camera lost"); empty for none.
const char* FaultWords(Fault fault);
// A fault as it is told outside: its words, and for the recorder's own faults the
// reason its status text gives ("camera lost: cannot open /dev/video1: ...").
std::string FaultText(const Health& health, const std::string& statusText);

// Less than 1% of the disk free, or less than 256 MiB whatever its size: a few
// minutes of pictures before saves start failing.
bool DiskNearlyFull(std::uintmax_t available, std::uintmax_t capacity);

// The space left where a folder is or will be made; nullopt when no part of its
// path can be asked.
struct DiskSpace {
    std::uintmax_t available = 0;
    std::uintmax_t capacity = 0;
};
std::optional<DiskSpace> SpaceFor(const std::string& folder);

// The files waiting to upload: the whole backlog, in the queue and the journal.
std::size_t FilesWaitingToUpload(const upload::UploadShared& shared);

}  // namespace vardeno::app
