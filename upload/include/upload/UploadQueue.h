#pragma once
// The upload worker's input: the queue of recorded files and the five FTP settings,
// shared between the UI thread (which appends and applies settings) and the
// upload thread (which takes entries). Everything but Upload_Busy is guarded by
// Upload_Lock, held only for in-memory copies.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>

namespace vardeno::upload {

struct TFichier {
    std::string Local_Path;   // full path of the written JPEG
    std::string Remote_Name;  // file name with ".jpg", as it is called on the server
    std::string
        Day_Folder;  // day (and event) folder relative to the destination, ending in the separator
    bool Sent = false;  // taken by a run that is under way
    int Refusals = 0;   // times the server refused this entry's own transfer for good (5xx)
    std::chrono::steady_clock::time_point First_Refusal{};  // when the first of them came
};

struct UploadShared {
    mutable std::mutex Upload_Lock;     // also taken through a read-only view
    std::deque<TFichier> Upload_Queue;  // oldest first; appended by the recorder only
    bool Use_FTP = false;
    bool Use_Same_File_Name = false;
    std::string FTP_Host;
    std::string FTP_User;
    std::string FTP_Password;
    std::string FTP_TLS_Fingerprint;          // the pinned server certificate, empty for none
    std::atomic<bool> Upload_Busy{false};     // written by the upload thread only
    std::atomic<bool> Upload_Failing{false};  // the last run failed; upload thread only
};

// What the frame tick needs of the worker: one start request per tick.
class UploadStarter {
  public:
    virtual ~UploadStarter() = default;
    virtual void Start() = 0;
};

}  // namespace vardeno::upload
