#include "app/QueueBacklog.h"

#include <mutex>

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
    {
        std::lock_guard lock(shared_.Upload_Lock);
        for (const upload::TFichier& entry : shared_.Upload_Queue) {
            if (!entry.Sent) {
                paths.insert(entry.Local_Path);
            }
        }
    }
    if (upload::UploadJournal* rows = journal()) {
        for (std::string& path : rows->waitingPaths()) {
            paths.insert(std::move(path));
        }
    }
    return paths;
}

bool QueueBacklog::keepsWaiting() {
    std::lock_guard lock(shared_.Upload_Lock);
    return shared_.Use_FTP;
}

void QueueBacklog::giveUp(const std::string& path, std::string_view reason) {
    upload::GiveUpFile(shared_, journal(), path, reason);
}

}  // namespace vardeno::app
