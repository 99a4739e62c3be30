/*
 * Sums up recording, disk and uploads as one activity and at most one fault, and puts them into
 * words. HealthWatch::update builds a new Health from its inputs, compares it with the one it
 * keeps and returns true only when they differ, so a caller can redraw on change alone. The text
 * functions only read a Health; the last three functions work out disk space and waiting files.
 */
#include "app/Health.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::app {
namespace {

// The order is the priority: a recorder fault hides a nearly full disk, which hides failing
// uploads. With uploads switched off, their failure does not count.
Fault FirstFault(const HealthInputs& in) {
    if (in.recorderFault != Fault::None) {
        return in.recorderFault;
    }
    if (in.diskNearlyFull) {
        return Fault::DiskNearlyFull;
    }
    return in.uploadsOn && in.uploadFailing ? Fault::UploadsFailing : Fault::None;
}

std::string TwoDigits(int value) {
    return util::IntToStrDigits(value, 2);
}

// The date is added only when the fault did not begin today. The leading space lets the result
// follow the fault's words directly.
std::string Since(const util::LocalDateTime& t, const util::LocalDateTime& now) {
    std::string text = " since ";
    if (t.year != now.year || t.month != now.month || t.day != now.day) {
        text += util::IntToStrDigits(t.year, 4) + "-" + TwoDigits(t.month) + "-" +
                TwoDigits(t.day) + " ";
    }
    return text + TwoDigits(t.hour) + ":" + TwoDigits(t.minute);
}

const char* ActivityWords(Activity activity) {
    switch (activity) {
        case Activity::Armed:
            return "waiting for motion";
        case Activity::Recording:
            return "recording";
        case Activity::Idle:
            break;
    }
    return "idle";
}

}  // namespace

bool HealthWatch::update(const HealthInputs& in, const util::LocalDateTime& now) {
    Health next;
    next.activity = in.recording ? Activity::Recording
                    : in.armed   ? Activity::Armed
                                 : Activity::Idle;
    next.fault = FirstFault(in);
    // The start time is carried over only while the same fault stays first. If a full disk shown
    // since 10:00 is hidden by a lost camera at 10:05 and shows again at 10:10, it then counts
    // from 10:10.
    next.faultSince = next.fault == Fault::None     ? util::LocalDateTime{}
                      : next.fault == health_.fault ? health_.faultSince
                                                    : now;
    next.uploadsOn = in.uploadsOn;
    next.filesWaiting = in.filesWaiting;
    if (next == health_) {
        return false;
    }
    health_ = next;
    return true;
}

// A fault takes the place of the activity; the waiting files follow either, as in "idle, 3 files
// waiting to upload".
std::string HealthText(const Health& health, const util::LocalDateTime& now) {
    std::string text = health.fault == Fault::None
                           ? std::string(ActivityWords(health.activity))
                           : FaultWords(health.fault) + Since(health.faultSince, now);
    if (health.uploadsOn && health.filesWaiting > 0) {
        text += ", " + std::to_string(health.filesWaiting) +
                (health.filesWaiting == 1 ? " file" : " files") + " waiting to upload";
    }
    return text;
}

const char* FaultWords(Fault fault) {
    switch (fault) {
        case Fault::CameraLost:
            return "camera lost";
        case Fault::SavesFailing:
            return "saves failing";
        case Fault::TickFailing:
            return "recorder failing";
        case Fault::DiskNearlyFull:
            return "disk nearly full";
        case Fault::UploadsFailing:
            return "uploads failing";
        case Fault::None:
            break;
    }
    return "";
}

// Only the recorder's own faults take the status text as their cause; failing uploads give their
// file count instead.
std::string FaultText(const Health& health, const std::string& statusText) {
    std::string text = FaultWords(health.fault);
    switch (health.fault) {
        case Fault::CameraLost:
        case Fault::SavesFailing:
        case Fault::TickFailing:
            if (!statusText.empty()) {
                text += ": " + statusText;
            }
            break;
        case Fault::UploadsFailing:
            text += ", " + std::to_string(health.filesWaiting) +
                    (health.filesWaiting == 1 ? " file" : " files") + " waiting";
            break;
        case Fault::DiskNearlyFull:
        case Fault::None:
            break;
    }
    return text;
}

// The larger limit decides: 256 MiB up to a capacity of 25 GiB, one percent above that. Dividing
// the capacity avoids the overflow that multiplying the available bytes could bring.
bool DiskNearlyFull(std::uintmax_t available, std::uintmax_t capacity) {
    constexpr std::uintmax_t kFloor = std::uintmax_t{256} << 20;
    return available < kFloor || available < capacity / 100;
}

std::optional<DiskSpace> SpaceFor(const std::string& folder) {
    // The destination is made at the first save: the nearest folder that exists answers.
    if (const auto space = util::SpaceOfNearestFolder(folder)) {
        return DiskSpace{space->available, space->capacity};
    }
    return std::nullopt;
}

// A negative count must become 0 before the cast, which would otherwise turn it into a huge
// unsigned number.
std::size_t FilesWaitingToUpload(const upload::UploadShared& shared) {
    return static_cast<std::size_t>(std::max<std::int64_t>(0, upload::WaitingFiles(shared)));
}

}  // namespace vardeno::app
