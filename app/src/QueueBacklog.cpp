#include "app/QueueBacklog.h"

#include <algorithm>
#include <mutex>

namespace vardeno::app {

std::unordered_set<std::string> QueueBacklog::waitingFiles() {
    std::unordered_set<std::string> paths;
    std::lock_guard lock(shared_.Upload_Lock);
    if (!shared_.Use_FTP) {
        return paths;
    }
    for (const upload::TFichier& entry : shared_.Upload_Queue) {
        if (!entry.Sent) {
            paths.insert(entry.Local_Path);
        }
    }
    return paths;
}

// The queue keeps no reasons: the housekeeping report says why.
void QueueBacklog::giveUp(const std::string& path, std::string_view) {
    std::lock_guard lock(shared_.Upload_Lock);
    auto& queue = shared_.Upload_Queue;
    // A run takes the first untaken entry, one at a time, so its entry is the first:
    // an untaken one erased lies after it and leaves the run's index as it is. The
    // oldest entries come first, so the search ends early.
    const auto found = std::find_if(queue.begin(), queue.end(), [&](const upload::TFichier& e) {
        return !e.Sent && e.Local_Path == path;
    });
    if (found != queue.end()) {
        queue.erase(found);
    }
}

}  // namespace vardeno::app
