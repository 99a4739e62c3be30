#include "upload/UploadQueue.h"

#include <algorithm>
#include <mutex>

namespace vardeno::upload {

void AppendRecorded(UploadShared& shared, TFichier entry, bool sameName, int replaced) {
    std::lock_guard lock(shared.Upload_Lock);
    auto& queue = shared.Upload_Queue;
    std::int64_t gone = replaced;
    if (sameName) {
        // A taken entry stays: its upload is under way, and this newer picture follows it.
        for (auto it = queue.begin(); it != queue.end();) {
            if (!it->Sent && it->Local_Path == entry.Local_Path) {
                gone += it->Journal_Id == 0 ? 1 : 0;  // the journal counted its own rows
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    shared.Waiting_Files += 1 - gone;
    if (entry.Journal_Id == 0) {
        queue.push_back(std::move(entry));
        return;
    }
    // A row the journal took late may be newer than this one.
    shared.Last_Journal_Id = std::max(shared.Last_Journal_Id, entry.Journal_Id);
    // Behind entries still in the journal it must wait its turn there.
    if (!shared.Journal_Beyond && queue.size() < kWindow) {
        queue.push_back(std::move(entry));
    } else {
        shared.Journal_Beyond = true;
    }
}

void ResetWindow(UploadShared& shared, bool journaled, std::int64_t waiting, std::int64_t lastId) {
    std::lock_guard lock(shared.Upload_Lock);
    shared.Upload_Queue.clear();
    shared.Journaled = journaled;
    shared.Journal_Beyond = journaled && waiting > 0;
    shared.Last_Journal_Id = lastId;
    shared.Waiting_Files = journaled ? waiting : 0;
}

std::int64_t WaitingFiles(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    if (!shared.Journaled) {
        return static_cast<std::int64_t>(shared.Upload_Queue.size());
    }
    return shared.Waiting_Files;
}

void ApplyUploadSettings(UploadShared& shared, const UploadSettings& settings) {
    std::lock_guard lock(shared.Upload_Lock);
    shared.Use_FTP = settings.Use_FTP;
    shared.Use_Same_File_Name = settings.Use_Same_File_Name;
    shared.Ftp = settings.ftp;
    shared.Max_Connections = std::clamp(settings.maxConnections, 1, kMaxConnections);
}

UploadSettings CurrentUploadSettings(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    return UploadSettings{shared.Use_FTP, shared.Use_Same_File_Name, shared.Ftp,
                          shared.Max_Connections};
}

UploadSwitches CurrentSwitches(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    return UploadSwitches{shared.Use_FTP, shared.Use_Same_File_Name};
}

bool UploadFailing(const UploadShared& shared) {
    return shared.Upload_Failing.load();
}

std::vector<TFichier> QueuedEntries(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    return {shared.Upload_Queue.begin(), shared.Upload_Queue.end()};
}

void SwitchFtpOff(UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    shared.Use_FTP = false;
}

std::vector<std::string> UntakenPaths(const UploadShared& shared) {
    std::vector<std::string> paths;
    std::lock_guard lock(shared.Upload_Lock);
    for (const TFichier& entry : shared.Upload_Queue) {
        if (!entry.Sent) {
            paths.push_back(entry.Local_Path);
        }
    }
    return paths;
}

std::int64_t UntakenFiles(const UploadShared& shared) {
    std::lock_guard lock(shared.Upload_Lock);
    const auto taken = std::count_if(shared.Upload_Queue.begin(), shared.Upload_Queue.end(),
                                     [](const TFichier& entry) { return entry.Sent; });
    const auto all = shared.Journaled ? shared.Waiting_Files
                                      : static_cast<std::int64_t>(shared.Upload_Queue.size());
    return std::max<std::int64_t>(0, all - taken);
}

std::string BacklogText(std::int64_t waiting) {
    if (waiting <= 0) {
        return {};
    }
    return std::to_string(waiting) + (waiting == 1 ? " file waiting" : " files waiting");
}

}  // namespace vardeno::upload
