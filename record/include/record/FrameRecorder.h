#pragma once
// Saves one frame as a JPEG file: names from the local date and time, day and
// event folders, nearest-neighbour scaling to a 4:3 size, quality 80, written
// to a temporary file and renamed so no reader ever sees half a file.

#include <cstdint>
#include <functional>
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
    std::string Local_Path;   // folder + name + ".jpg"
    std::string Remote_Name;  // name + ".jpg"; also the caption of the file-name panel
    std::string Day_Folder;   // relative day (and event) folder, ending in the separator
};

struct SaveRequest {
    const frame::Frame& frame;
    std::string_view Dest_Folder;  // ends with the path separator
    bool Rec_Motion = false;
    std::int32_t Event_Count = 0;
    std::int32_t Frame_Count = 0;  // already advanced for this frame
    bool Use_Same_File_Name = false;
    std::string_view File_Name_Prefix;
    int CBX_JPEG_Size = 0;  // size list index; outside 0..4 records at 640 x 480
    util::LocalDateTime now;
};

class FrameRecorder {
  public:
    // Throws std::runtime_error("cannot write <path>: <system reason>") when the
    // folder cannot be made (its own reason) or the file cannot be written; no
    // file is left then.
    SavedFile save(const SaveRequest& request);
    // The same; `beforeRename` is told of the file once it is written, just
    // before it is renamed into place.
    SavedFile save(const SaveRequest& request,
                   const std::function<void(const SavedFile&)>& beforeRename);
    // Reused tables and buffers live here so a save allocates only the scaled
    // frame and the JPEG buffer.

  private:
    NearestScaler scaler_;
    std::vector<std::uint32_t> scaled_;
    JpegEncoder encoder_;
};

}  // namespace vardeno::record
