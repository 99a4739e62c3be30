#pragma once
// Saves one frame as a JPEG file: names from the local date and time, day and
// event folders, nearest-neighbour scaling to a 4:3 size, quality 80, written
// to a temporary file and renamed so no reader ever sees half a file. A recording
// never replaces another one, of this run, an earlier run or another recorder
// writing into the same folder; only the same-file-name mode rewrites its one file.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/Frame.h"
#include "record/JpegEncoder.h"
#include "record/NearestScaler.h"
#include "util/Clock.h"
#include "util/Files.h"

namespace vardeno::record {

// Width of the recorded picture for an entry of the size list: 640, 320, 160, 80,
// 40; any other index gives 640. The height is three quarters of it.
int JpegWidth(int CBX_JPEG_Size);

struct SavedFile {
    std::string Local_Path;  // folder + name + ".jpg", the file actually written
    // name + ".jpg", or name + "_2.jpg" (and on) when the name was taken already; also
    // the caption of the file-name panel.
    std::string Remote_Name;
    std::string Day_Folder;  // relative day (and event) folder, ending in the separator
};

// A recording written under a hidden temporary name, waiting for its own.
struct WrittenFile {
    util::PendingFile file;
    SavedFile saved;        // the name meant for it
    bool sameName = false;  // the same-file-name mode's one file: replaced, never kept beside
};

// Gives a written file its name: `saved` as meant, or with "_2" and on when the name
// is taken (told to `renaming` before each such name is tried); the same-file-name
// mode's file replaces its earlier picture. Throws "cannot write <path>: <reason>".
void GiveName(WrittenFile& written,
              const std::function<void(const SavedFile&)>& renaming = nullptr);

struct SaveRequest {
    const frame::Frame& frame;
    std::string_view Dest_Folder;  // ends with the path separator
    bool Rec_Motion = false;
    // A new value starts a new event folder: the one after the highest "Dnnnn" of the
    // day folder. The same-file-name mode makes none and names "D" + this count.
    std::int32_t Event_Count = 0;
    std::int32_t Frame_Count = 0;  // already advanced for this frame
    bool Use_Same_File_Name = false;
    std::string_view File_Name_Prefix;
    int CBX_JPEG_Size = 0;  // size list index; outside 0..4 records at 640 x 480
    util::LocalDateTime now;
    // Draws into the picture at the file's size before it is encoded (a time stamp);
    // none leaves the frame's pixels as they are.
    std::function<void(std::span<std::uint32_t> pixels, int width, int height)> draw = nullptr;
};

// The JPEG of the last frame written, valid until the next write.
struct RecordedJpeg {
    std::span<const std::uint8_t> bytes;
    int width = 0;
    int height = 0;
};

class FrameRecorder {
  public:
    // Throws util::FileError("cannot write <path>: <system reason>") when the
    // folder cannot be made (its own reason) or the file cannot be written, and
    // std::runtime_error in that form when the frame cannot be encoded; no file is
    // left then. The first save into a folder in this run removes the stale
    // temporary files a killed run left there (and in the day's event folders).
    SavedFile save(const SaveRequest& request);
    // The same up to the name: the file is written, not yet flushed to the disk,
    // and waits under its temporary name for GiveName.
    WrittenFile write(const SaveRequest& request);
    RecordedJpeg lastJpeg() const { return lastJpeg_; }
    // At the start of a run: the stale temporary files in the destination and in the day
    // folders of `now` and the day before (with their event folders), which a kill or a disk
    // that turned read-only at the last close left, whether this run records there or not.
    void removeStaleFilesAtStart(std::string_view Dest_Folder, const util::LocalDateTime& now);

  private:
    // The event folder's name ("D0004") for the request's event in `dayPath`, made
    // on the event's first save.
    std::string eventFolder(const std::string& dayPath, std::int32_t Event_Count);
    void removeStaleFiles(const std::string& folder, bool withEventFolders);

    // The event whose folder was made last, and the folder last cleaned.
    std::string eventDay_;
    std::int32_t eventCount_ = 0;
    std::string eventName_;
    std::string cleanedFolder_;
    // Reused tables and buffers live here so a save allocates only the scaled
    // frame and the JPEG buffer.
    NearestScaler scaler_;
    std::vector<std::uint32_t> scaled_;
    JpegEncoder encoder_;
    RecordedJpeg lastJpeg_;
};

}  // namespace vardeno::record
