#include "record/FrameRecorder.h"

#include <iterator>
#include <stdexcept>

#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::record {

namespace {

// Decimal, left-padded with zeros to `width`; a longer number is never cut.
std::string Padded(std::int32_t value, std::int32_t width) {
    return util::PadLeft(util::IntToStrDigits(value, 0), width, "0");
}

[[noreturn]] void FailToWrite(const std::string& path, std::string_view reason) {
    throw std::runtime_error("cannot write " + path + ": " + std::string(reason));
}

}  // namespace

int JpegWidth(int CBX_JPEG_Size) {
    constexpr int kWidths[] = {640, 320, 160, 80, 40};
    if (CBX_JPEG_Size < 0 || CBX_JPEG_Size >= static_cast<int>(std::size(kWidths))) {
        return kWidths[0];  // only a hand-edited settings file gets here
    }
    return kWidths[CBX_JPEG_Size];
}

SavedFile FrameRecorder::save(const SaveRequest& request) {
    return save(request, {});
}

SavedFile FrameRecorder::save(const SaveRequest& request,
                              const std::function<void(const SavedFile&)>& beforeRename) {
    const util::LocalDateTime& t = request.now;
    SavedFile saved;
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string&&.
    std::string& day = saved.Day_Folder;
    day.append("ZIVUD_").append(Padded(t.year, 4)).append("_").append(Padded(t.month, 2));
    day.append("_").append(Padded(t.day, 2)) += util::kSeparator;
    if (request.Rec_Motion) {
        day.append("D").append(Padded(request.Event_Count, 4)) += util::kSeparator;
    }
    std::string name = "I_";
    name.append(Padded(t.hour, 2)).append("_").append(Padded(t.minute, 2)).append("_");
    name.append(Padded(t.second, 2)).append("__").append(Padded(request.Frame_Count, 5));
    std::string folder = std::string(request.Dest_Folder) + saved.Day_Folder;
    if (request.Use_Same_File_Name) {
        // One file, rewritten on every frame; Day_Folder still names the day folder.
        folder = std::string(request.Dest_Folder);
        name = std::string(request.File_Name_Prefix);
    }
    saved.Remote_Name = name + ".jpg";
    saved.Local_Path = folder + saved.Remote_Name;

    const int width = JpegWidth(request.CBX_JPEG_Size);
    const int height = width * 3 / 4;
    std::span<const std::uint32_t> pixels = request.frame.pixels();
    if (request.frame.width() != width || request.frame.height() != height) {
        scaler_.scale(request.frame, width, height, scaled_);
        pixels = scaled_;
    }
    std::span<const std::uint8_t> jpeg;
    try {
        jpeg = encoder_.encode(pixels, width, height);
    } catch (const std::runtime_error& e) {
        FailToWrite(saved.Local_Path, e.what());
    }

    if (const auto error = util::MakeFolders(folder)) {
        FailToWrite(saved.Local_Path, error.message());
    }
    // No fsync: a recording is one of many, and a lost last frame costs less than
    // a stalled tick.
    util::ReplaceFile(saved.Local_Path, std::as_bytes(jpeg), {}, [&] {
        if (beforeRename) {
            beforeRename(saved);
        }
    });
    return saved;
}

}  // namespace vardeno::record
