/*
 * Assigns recorded files to motion events and tells the observers of named files and of each
 * event's start and end. Files pass through a queue: handed adds them in sequence order, and taken
 * matches them again once naming is over. The motion flag given to follow opens and closes events,
 * but a closed event waits in ending_ until its last file has been taken, so that its file count
 * is complete.
 */
#include "app/MotionEvents.h"

#include <charconv>
#include <string_view>

#include "util/Files.h"

namespace vardeno::app {
namespace {

// Relies on Local_Path ending with Remote_Name; the separator before the name stays in the result.
std::string FolderOf(const record::SavedFile& saved) {
    return saved.Local_Path.substr(0, saved.Local_Path.size() - saved.Remote_Name.size());
}

}  // namespace

// Reads the number from the last folder, so with slashes "rec/D12/" gives 12. It gives 0 for "D12"
// without a parent, for "D12x", and for a number too large for 32 bits, which from_chars leaves
// unset.
std::int32_t EventNumberOf(const std::string& dayFolder) {
    std::string_view folder = dayFolder;
    if (!folder.empty() && folder.back() == util::kSeparator) {
        folder.remove_suffix(1);
    }
    const auto slash = folder.find_last_of(util::kSeparator);
    if (slash == std::string_view::npos) {
        return 0;
    }
    const std::string_view name = folder.substr(slash + 1);
    std::int32_t number = 0;
    if (name.size() < 2 || name[0] != 'D' ||
        std::from_chars(name.data() + 1, name.data() + name.size(), number).ptr !=
            name.data() + name.size()) {
        return 0;
    }
    return number;
}

void MotionEvents::handed(const HandedFile& file) {
    lastHanded_ = file.sequence;
    std::uint64_t eventId = 0;
    if (file.inEvent && current_) {
        eventId = current_->id;
        // The start is told at the first file handed over, because the event's number and folder
        // come from that file's path.
        if (current_->phase == Phase::Waiting) {
            current_->event.number = EventNumberOf(file.saved.Day_Folder);
            // The one-file mode makes no event folder.
            current_->event.folder = file.sameName ? std::string() : FolderOf(file.saved);
            enter(*current_, Phase::Open);
        }
    }
    handed_.push_back({file.sequence, eventId, file.time});
}

void MotionEvents::taken(const record::NamedFile& file) {
    // Moot same-name pictures are never taken back: they go with the next one taken.
    while (!handed_.empty() && handed_.front().sequence < file.sequence) {
        handed_.pop_front();
    }
    if (handed_.empty() || handed_.front().sequence != file.sequence) {
        return;
    }
    const Handed handed = handed_.front();
    handed_.pop_front();
    // The entry has already left the queue, so a file that failed is neither counted nor told.
    if (!file.error.empty()) {
        return;
    }
    NamedFile named{
        .path = file.saved.Local_Path, .event = 0, .eventFolder = {}, .time = handed.time};
    if (handed.eventId != 0) {
        named.event = EventNumberOf(file.saved.Day_Folder);
        named.eventFolder = file.sameName ? std::string() : FolderOf(file.saved);
        // Motion may have stopped since the file was handed over, so the search by id covers
        // ending events too.
        if (Followed* followed = find(handed.eventId)) {
            ++followed->event.files;
        }
    }
    for (SessionObserver* observer : observers_) {
        observer->fileNamed(named);
    }
}

void MotionEvents::follow(bool Rec_Motion, std::uint64_t takenUpTo) {
    if (Rec_Motion && !current_) {
        current_ =
            Followed{.id = ++lastId_, .phase = Phase::Waiting, .event = {}, .lastSequence = 0};
        current_->event.start = wall_.now();
    } else if (!Rec_Motion && current_) {
        // Marks the last file to wait for: with 7 handed over and 5 taken, the event stays in
        // ending_ until takenUpTo reaches 7. Events are told in order, so a later one waits behind
        // an earlier one.
        current_->lastSequence = lastHanded_;
        enter(*current_, Phase::Ending);
        ending_.push_back(std::move(*current_));
        current_.reset();
    }
    while (!ending_.empty() && takenUpTo >= ending_.front().lastSequence) {
        Followed done = std::move(ending_.front());
        ending_.pop_front();
        for (SessionObserver* observer : observers_) {
            observer->eventEnded(done.event);
        }
    }
}

// Passing lastHanded_ as taken releases the waiting events without waiting for more files. Named
// files must be taken before this, or they are missing from the counts.
void MotionEvents::close() {
    follow(false, lastHanded_);
}

// Leaving Waiting for either phase tells the start, so observers get a start before each end.
void MotionEvents::enter(Followed& followed, Phase phase) {
    if (followed.phase == Phase::Waiting) {
        // An event whose recordings all failed is told without a folder, at its end.
        for (SessionObserver* observer : observers_) {
            observer->eventStarted(followed.event);
        }
    }
    if (phase == Phase::Ending) {
        followed.event.end = wall_.now();
    }
    followed.phase = phase;
}

// The pointer is good only until current_ or ending_ changes. Null means the event's end has
// already been told.
MotionEvents::Followed* MotionEvents::find(std::uint64_t id) {
    if (current_ && current_->id == id) {
        return &*current_;
    }
    for (Followed& followed : ending_) {
        if (followed.id == id) {
            return &followed;
        }
    }
    return nullptr;
}

}  // namespace vardeno::app
