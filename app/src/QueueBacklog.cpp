#include "app/QueueBacklog.h"

#include <utility>

namespace vardeno::app {

// A journal that cannot be opened throws: housekeeping reports it and leaves the
// waiting files alone for this pass.
upload::UploadJournal* QueueBacklog::journal() {
    if (journalPath_.empty()) {
        return nullptr;
    }
    if (!journal_) {
        journal_ = std::make_unique<upload::UploadJournal>(journalPath_);
    }
    return journal_.get();
}

std::unordered_set<std::string> QueueBacklog::waitingFiles() {
    std::unordered_set<std::string> paths;
    for (std::string& path : upload::UntakenPaths(shared_)) {
        paths.insert(std::move(path));
    }
    if (upload::UploadJournal* rows = journal()) {
        for (std::string& path : rows->waitingPaths()) {
            paths.insert(std::move(path));
        }
    }
    return paths;
}

bool QueueBacklog::keepsWaiting() {
    const upload::UploadSwitches on = upload::CurrentSwitches(shared_);
    return on.Use_FTP || on.Use_S3;
}

void QueueBacklog::giveUp(const std::string& path, std::string_view reason) {
    upload::GiveUpFile(shared_, journal(), path, reason);
}

}  // namespace vardeno::app
