#pragma once
// The upload workers' input: the queue of recorded files and the upload settings,
// shared between the UI thread (which appends and applies settings) and the
// upload threads (which take entries). Each target has a window of its own: the FTP
// side's is Upload_Queue, every other target's one of Other_Windows; each worker
// takes from and returns to its own, so targets never wait for each other. Everything but the
// atomics is guarded by Upload_Lock, held only for in-memory copies; outside upload/ it is reached
// only through the functions below. With a journal the queue is a window: the oldest waiting
// entries, at most kWindow of them, refilled from the journal by the upload thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "upload/FtpSettings.h"
#include "upload/S3Settings.h"

namespace vardeno::upload {

struct TFichier {
    std::string Local_Path;   // full path of the written JPEG
    std::string Remote_Name;  // file name with ".jpg", as it is called on the server
    std::string
        Day_Folder;  // day (and event) folder relative to the destination, ending in the separator
    bool Sent = false;  // taken by a run that is under way
    int Refusals = 0;   // times the server refused this entry's own transfer for good (5xx)
    std::chrono::steady_clock::time_point First_Refusal{};  // when the first of them came
    std::int64_t Journal_Id = 0;  // its row in the upload journal; 0 when kept in memory only
    // The session that took it, while Sent: several sessions of one target take from one queue.
    const void* Taken_By = nullptr;
};

// The window of a target other than FTP, as Upload_Queue and Journal_Beyond are FTP's.
struct TargetWindow {
    std::deque<TFichier> Queue;
    bool Journal_Beyond = false;
    std::atomic<bool> Failing{false};  // its last run failed; its upload thread only
};

struct UploadShared {
    mutable std::mutex Upload_Lock;     // also taken through a read-only view
    std::deque<TFichier> Upload_Queue;  // FTP's window, oldest first; appended by the recorder only
    bool Use_FTP = false;
    bool Use_Same_File_Name = false;
    FtpSettings Ftp;
    int Max_Connections = 1;  // FTP sessions at once while a backlog waits
    bool Use_S3 = false;
    S3Settings S3;
    // The other targets' windows by their journal name ("s3"), each added by its worker.
    std::map<std::string, TargetWindow, std::less<>> Other_Windows;
    std::string Upload_Root;  // the destination folder: the journal's rows must lie inside it
    std::atomic<bool> Upload_Busy{false};     // written by the upload thread only
    std::atomic<bool> Upload_Failing{false};  // the last run failed; upload thread only
    // What the worker did in this run, for the web view's metrics; upload thread only.
    std::atomic<std::int64_t> Uploads_Done{0};        // files the server took
    std::atomic<std::int64_t> Uploads_Given_Up{0};    // files given up
    std::atomic<std::int64_t> Upload_Runs_Failed{0};  // runs that failed, to be tried again

    // The journal's side of the windows, under Upload_Lock.
    bool Journaled = false;            // entries go to a journal, the queue is a window
    bool Journal_Beyond = false;       // the journal holds entries for FTP not in its window
    std::int64_t Last_Journal_Id = 0;  // the newest row the recorder entered
    std::int64_t Waiting_Files = 0;    // the whole backlog: window and journal
};

// The two switches of the upload settings, without the texts.
struct UploadSwitches {
    bool Use_FTP = false;
    bool Use_Same_File_Name = false;
    bool Use_S3 = false;
};

// What the settings controls say about uploads, applied in one step.
struct UploadSettings {
    bool Use_FTP = false;
    bool Use_Same_File_Name = false;
    FtpSettings ftp;
    int maxConnections = 1;  // 1 to kMaxConnections
    bool Use_S3 = false;
    S3Settings s3{};
};

// The most FTP sessions [ftp] Max_Connections may ask for: beyond a few, a server sees a flood.
inline constexpr int kMaxConnections = 8;

// One target's window as its worker, the recorder and the journal's side see it; the
// caller holds Upload_Lock.
struct WindowRef {
    std::deque<TFichier>& queue;
    bool& beyond;
};
// The journal's name of the object-store target.
inline constexpr std::string_view kS3Target = "s3";
// Upload_Queue for "ftp", the target's own window otherwise (made by AddWindow).
WindowRef WindowOf(UploadShared& shared, std::string_view target);
// Every window, Upload_Queue first; the caller holds Upload_Lock.
void ForEachWindow(UploadShared& shared, const std::function<void(std::string_view, WindowRef)>& f);
// A window for a target other than FTP, before the recorder's first entry.
void AddWindow(UploadShared& shared, std::string_view target);
// Whether files go to `target` ("ftp", "s3") now, and the journal names of those that
// take files; the caller holds Upload_Lock.
bool TargetOn(const UploadShared& shared, std::string_view target);
std::vector<std::string> TargetsOn(const UploadShared& shared);
// Whether another window than `target`'s holds the memory-only entry `entry`; the
// caller holds Upload_Lock.
bool HeldElsewhere(UploadShared& shared, std::string_view target, const TFichier& entry);
// The object store's last run failed.
bool S3Failing(const UploadShared& shared);

// UI thread: the settings the next start and run use (a run under way sees the
// switches at its next file).
void ApplyUploadSettings(UploadShared& shared, const UploadSettings& settings);
// The settings as last applied, and their switches alone.
UploadSettings CurrentUploadSettings(const UploadShared& shared);
UploadSwitches CurrentSwitches(const UploadShared& shared);
// The last run failed.
bool UploadFailing(const UploadShared& shared);
// A copy of the entries in memory, oldest first.
std::vector<TFichier> QueuedEntries(const UploadShared& shared);
// Files stop going to the FTP server until the next ApplyUploadSettings (the
// connection test holds uploads off this way).
void SwitchFtpOff(UploadShared& shared);
// The local paths of the entries in memory that no run has taken.
std::vector<std::string> UntakenPaths(const UploadShared& shared);
// Files wait for FTP that no session has taken: in its window, or in the journal beyond it
// (files that wait only for another target do not count).
bool FtpFilesWaitUntaken(const UploadShared& shared);

// At most this many entries are held in memory while a journal keeps the rest.
inline constexpr std::size_t kWindow = 64;

// The recorder's side, after the file was entered in the journal (or could
// not be): the entry joins the window when it is the next in line and there
// is room, and in same-name mode replaces the waiting entries of its file
// (`replaced` rows of which the journal already dropped). An entry kept in
// memory only always joins.
void AppendRecorded(UploadShared& shared, TFichier entry, bool sameName, int replaced);

// The window and the backlog at start: `waiting` rows up to `lastId` in the
// journal, none in memory yet.
void ResetWindow(UploadShared& shared, bool journaled, std::int64_t waiting, std::int64_t lastId);

// How many recorded files wait for their upload.
std::int64_t WaitingFiles(const UploadShared& shared);

// "12 files waiting"; empty when none wait.
std::string BacklogText(std::int64_t waiting);

// What the frame tick needs of the worker: one start request per tick.
class UploadStarter {
  public:
    virtual ~UploadStarter() = default;
    virtual void Start() = 0;
};

}  // namespace vardeno::upload
