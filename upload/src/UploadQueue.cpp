/*
 * Keeps one queue of files per upload target, each with a flag saying that more entries wait in
 * the journal beyond it. FTP has its queue and flag directly in the shared state and other targets
 * have theirs in a map by name; WindowOf and ForEachWindow hide that difference. AppendRecorded
 * brings entries in, and the upload workers mark them Sent, then remove them or put them back.
 * Upload_Lock guards this state: WindowOf, ForEachWindow, TargetOn, TargetsOn and HeldElsewhere
 * leave taking it to their caller.
 */
#include "upload/UploadQueue.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace vardeno::upload {

// The result refers to the shared queue and flag, so changes made through it are seen by the other
// users of the window. An unknown target gets an empty window, which is why this can change the
// map even when the caller only wants to look.
WindowRef WindowOf(UploadShared& shared, std::string_view target) {
    if (target == "ftp") {
        return {shared.Upload_Queue, shared.Journal_Beyond};
    }
    auto it = shared.Other_Windows.find(target);
    if (it == shared.Other_Windows.end()) {
        it = shared.Other_Windows.try_emplace(std::string(target)).first;
    }
    return {it->second.Queue, it->second.Journal_Beyond};
}

void ForEachWindow(UploadShared& shared,
                   const std::function<void(std::string_view, WindowRef)>& f) {
    f("ftp", {shared.Upload_Queue, shared.Journal_Beyond});
    for (auto& [name, window] : shared.Other_Windows) {
        f(name, {window.Queue, window.Journal_Beyond});
    }
}

void AddWindow(UploadShared& shared, std::string_view target) {
    std::lock_guard lock(shared.Upload_Lock);
    if (target != "ftp") {
        WindowOf(shared, target);
    }
}

// The conditional binds last, so the S3 switch is looked at only for names other than "ftp". A
// name that is neither target counts as off.
bool TargetOn(const UploadShared& shared, std::string_view target) {
    return target == "ftp" ? shared.Use_FTP : target == kS3Target && shared.Use_S3;
}

std::vector<std::string> TargetsOn(const UploadShared& shared) {
    std::vector<std::string> on;
    if (shared.Use_FTP) {
        on.emplace_back("ftp");
    }
    if (shared.Use_S3) {
        on.emplace_back(kS3Target);
    }
    return on;
}

namespace {

// Without a journal id, the two names are all that identifies an entry. Entries with an id never
// match here, as the journal tracks them by row.
bool SameMemoryOnly(const TFichier& a, const TFichier& b) {
    return a.Journal_Id == 0 && b.Journal_Id == 0 && a.Local_Path == b.Local_Path &&
           a.Remote_Name == b.Remote_Name;
}

}  // namespace

// Lets a worker lower Waiting_Files only when the last window lets go. With a memory-only file
// queued for FTP and S3, the first to finish gets true and leaves the count alone; the second gets
// false and takes one off.
bool HeldElsewhere(UploadShared& shared, std::string_view target, const TFichier& entry) {
    bool held = false;
    ForEachWindow(shared, [&](std::string_view name, WindowRef window) {
        if (name != target) {
            held = held || std::any_of(window.queue.begin(), window.queue.end(),
                                       [&](const TFichier& e) { return SameMemoryOnly(e, entry); });
        }
    });
    return held;
}

// The lock is for the map lookup, since a window may be added meanwhile. A target without a window
// counts as not failing.
bool S3Failing(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    const auto it = shared.Other_Windows.find(kS3Target);
    return it != shared.Other_Windows.end() && it->second.Failing.load();
}

void AppendRecorded(UploadShared& shared, TFichier entry, bool sameName, int replaced) {
    std::lock_guard lock(shared.Upload_Lock);
    // Memory-only entries dropped, counted once however many windows held them.
    std::int64_t dropped = 0;
    if (sameName) {
        ForEachWindow(shared, [&](std::string_view, WindowRef window) {
            std::int64_t here = 0;
            // A taken entry stays: its upload is under way, and this newer picture follows it.
            for (auto it = window.queue.begin(); it != window.queue.end();) {
                if (!it->Sent && it->Local_Path == entry.Local_Path) {
                    here += it->Journal_Id == 0 ? 1 : 0;  // the journal counted its own rows
                    it = window.queue.erase(it);
                } else {
                    ++it;
                }
            }
            dropped = std::max(dropped, here);
        });
    }
    // The new file adds one, and what it replaces comes off. If both windows held the same two
    // memory-only entries, dropped is 2, not 4, and with replaced at 0 the count changes by 1 - 0
    // - 2 = -1.
    shared.Waiting_Files += 1 - replaced - dropped;
    // This id is the upper limit for the rows a worker's refill reads. Raising it under the same
    // lock as the append below keeps a refill from loading this row before it has been placed.
    if (entry.Journal_Id != 0) {
        // A row the journal took late may be newer than this one.
        shared.Last_Journal_Id = std::max(shared.Last_Journal_Id, entry.Journal_Id);
    }
    ForEachWindow(shared, [&](std::string_view name, WindowRef window) {
        // Another target's window takes only what it is to send; the journal keeps the rest
        // for when it is switched on.
        if (name != "ftp" && !TargetOn(shared, name)) {
            window.beyond = window.beyond || entry.Journal_Id != 0;
            return;
        }
        // A memory-only entry cannot be read back later, so it is queued even when the window is
        // full or flagged.
        if (entry.Journal_Id == 0) {
            window.queue.push_back(entry);
            return;
        }
        // Behind entries still in the journal it must wait its turn there.
        if (!window.beyond && window.queue.size() < kWindow) {
            window.queue.push_back(entry);
        } else {
            // The flag stays set until a refill has caught up with Last_Journal_Id, so later
            // journaled entries also go round the queue and keep their order.
            window.beyond = true;
        }
    });
}

void ResetWindow(UploadShared& shared, bool journaled, std::int64_t waiting, std::int64_t lastId) {
    std::lock_guard lock(shared.Upload_Lock);
    ForEachWindow(shared, [&](std::string_view, WindowRef window) {
        window.queue.clear();
        // The queues start empty even when files wait; the flag makes the next take load them from
        // the journal.
        window.beyond = journaled && waiting > 0;
    });
    shared.Journaled = journaled;
    shared.Last_Journal_Id = lastId;
    shared.Waiting_Files = journaled ? waiting : 0;
}

std::int64_t WaitingFiles(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    if (!shared.Journaled) {
        // Without a journal each window holds every file it still has to send.
        std::size_t most = shared.Upload_Queue.size();
        for (const auto& [name, window] : shared.Other_Windows) {
            // The largest window is taken, not the sum, because the same file can wait in several:
            // 3 for FTP and 5 for S3 give 5.
            most = std::max(most, window.Queue.size());
        }
        return static_cast<std::int64_t>(most);
    }
    return shared.Waiting_Files;
}

void ApplyUploadSettings(UploadShared& shared, const UploadSettings& settings) {
    std::lock_guard lock(shared.Upload_Lock);
    shared.Use_FTP = settings.Use_FTP;
    shared.Use_Same_File_Name = settings.Use_Same_File_Name;
    shared.Ftp = settings.ftp;
    // Out-of-range values are pulled to the nearest limit, so 0 becomes 1, and
    // CurrentUploadSettings returns the corrected number.
    shared.Max_Connections = std::clamp(settings.maxConnections, 1, kMaxConnections);
    shared.Use_S3 = settings.Use_S3;
    shared.S3 = settings.s3;
}

UploadSettings CurrentUploadSettings(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    // The values are matched by position, so their order must follow the fields of UploadSettings.
    return UploadSettings{shared.Use_FTP, shared.Use_Same_File_Name,
                          shared.Ftp,     shared.Max_Connections,
                          shared.Use_S3,  shared.S3};
}

UploadSwitches CurrentSwitches(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    return UploadSwitches{shared.Use_FTP, shared.Use_Same_File_Name, shared.Use_S3};
}

bool UploadFailing(const UploadShared& shared) {
    return shared.Upload_Failing.load();
}

std::vector<TFichier> QueuedEntries(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    // A copy made under the lock, usable after it is released. It includes taken entries, but not
    // rows still beyond the window.
    return {shared.Upload_Queue.begin(), shared.Upload_Queue.end()};
}

void SwitchFtpOff(UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    // Workers read the switch again before each file, so a transfer under way finishes and no
    // further one is taken.
    shared.Use_FTP = false;
}

std::vector<std::string> UntakenPaths(const UploadShared& shared) {
    std::vector<std::string> paths;
    std::lock_guard lock(shared.Upload_Lock);
    // The same file waits in several windows: the caller gathers them into a set.
    const auto add = [&](const std::deque<TFichier>& queue) {
        for (const TFichier& entry : queue) {
            if (!entry.Sent) {
                paths.push_back(entry.Local_Path);
            }
        }
    };
    add(shared.Upload_Queue);
    for (const auto& [name, window] : shared.Other_Windows) {
        add(window.Queue);
    }
    return paths;
}

bool FtpFilesWaitUntaken(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    // Rows beyond the window have not been loaded, so they count as untaken without a look at the
    // queue.
    return shared.Journal_Beyond ||
           std::any_of(shared.Upload_Queue.begin(), shared.Upload_Queue.end(),
                       [](const TFichier& entry) { return !entry.Sent; });
}

// Zero or less gives an empty text; 1 gives "1 file waiting" and 2 gives "2 files waiting".
std::string BacklogText(std::int64_t waiting) {
    if (waiting <= 0) {
        return {};
    }
    return std::to_string(waiting) + (waiting == 1 ? " file waiting" : " files waiting");
}

}  // namespace vardeno::upload
