#include "record/FrameRecorder.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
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

// A kill between the write and the rename leaves a temporary file; one a minute old
// is no writer's any more.
constexpr std::chrono::seconds kStaleAge{60};
// How many names a file or an event tries before the save gives up.
constexpr int kMaxNameTries = 10000;

// The number of an event folder's name "D<digits>"; nothing for any other name.
std::optional<std::int64_t> EventNumber(std::string_view name) {
    if (name.size() < 2 || name.size() > 11 || name.front() != 'D' ||
        name.find_first_not_of("0123456789", 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return std::stoll(std::string(name.substr(1)));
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
    WrittenFile written = write(request);
    GiveName(written);
    return written.saved;
}

WrittenFile FrameRecorder::write(const SaveRequest& request) {
    const util::LocalDateTime& t = request.now;
    SavedFile saved;
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string&&.
    std::string day = "ZIVUD_";
    day.append(Padded(t.year, 4)).append("_").append(Padded(t.month, 2));
    day.append("_").append(Padded(t.day, 2)) += util::kSeparator;
    // The event folder by its count, until the event's own folder is known.
    std::string event = "D" + Padded(request.Event_Count, 4);
    std::string name = "I_";
    name.append(Padded(t.hour, 2)).append("_").append(Padded(t.minute, 2)).append("_");
    name.append(Padded(t.second, 2)).append("__").append(Padded(request.Frame_Count, 5));
    const std::string dayPath = std::string(request.Dest_Folder) + day;
    const auto relative = [&] { return request.Rec_Motion ? day + event + util::kSeparator : day; };
    std::string folder = std::string(request.Dest_Folder) + relative();
    if (request.Use_Same_File_Name) {
        // One file, rewritten on every frame; Day_Folder still names the day folder.
        folder = std::string(request.Dest_Folder);
        name = std::string(request.File_Name_Prefix);
    }
    saved.Remote_Name = name + ".jpg";
    saved.Local_Path = folder + saved.Remote_Name;

    const int width = JpegWidth(request.CBX_JPEG_Size);
    const int height = width * 3 / 4;
    std::span<const std::uint32_t> pixels;
    if (request.frame.width() != width || request.frame.height() != height) {
        scaler_.scale(request.frame, width, height, scaled_);
        pixels = scaled_;
    } else {
        pixels = request.frame.pixels();
    }
    if (request.draw) {
        if (pixels.data() != scaled_.data()) {
            scaled_.assign(pixels.begin(), pixels.end());
        }
        request.draw(scaled_, width, height);
        pixels = scaled_;
    }
    std::span<const std::uint8_t> jpeg;
    try {
        jpeg = encoder_.encode(pixels, width, height);
        lastJpeg_ = {jpeg, width, height};
    } catch (const std::runtime_error& e) {
        FailToWrite(saved.Local_Path, e.what());
    }

    const std::string& made = request.Use_Same_File_Name ? folder : dayPath;
    if (const auto error = util::MakeFolders(made)) {
        throw util::FileError("cannot write " + saved.Local_Path + ": " + error.message(), error);
    }
    removeStaleFiles(made, !request.Use_Same_File_Name);
    if (request.Rec_Motion && !request.Use_Same_File_Name) {
        event = eventFolder(dayPath, request.Event_Count);
        folder = std::string(request.Dest_Folder) + relative();
        saved.Local_Path = folder + saved.Remote_Name;
    }
    saved.Day_Folder = relative();

    // Flushed later, off the frame tick, before it gets its name.
    return {util::PendingFile(saved.Local_Path, std::as_bytes(jpeg)), std::move(saved),
            request.Use_Same_File_Name};
}

void GiveName(WrittenFile& written, const std::function<void(const SavedFile&)>& renaming) {
    SavedFile& saved = written.saved;
    if (written.sameName) {
        written.file.replace(saved.Local_Path);
        return;
    }
    const std::string folder =
        saved.Local_Path.substr(0, saved.Local_Path.size() - saved.Remote_Name.size());
    const std::string name = saved.Remote_Name.substr(0, saved.Remote_Name.size() - 4);
    for (int n = 2; !written.file.placeNew(saved.Local_Path); ++n) {
        if (n > kMaxNameTries) {
            FailToWrite(folder + name + ".jpg",
                        "every name up to _" + std::to_string(kMaxNameTries) + " is taken");
        }
        saved.Remote_Name = name + "_" + std::to_string(n) + ".jpg";
        saved.Local_Path = folder + saved.Remote_Name;
        if (renaming) {
            renaming(saved);
        }
    }
}

std::string FrameRecorder::eventFolder(const std::string& dayPath, std::int32_t Event_Count) {
    if (dayPath == eventDay_ && Event_Count == eventCount_ && !eventName_.empty()) {
        // The event goes on; its folder is made again if something removed it.
        util::MakeNewFolder(dayPath + eventName_);
        return eventName_;
    }
    // An event that runs past midnight keeps its number in the new day folder where that
    // name is free; where it is taken it gets the next number there, as a new event would.
    if (Event_Count == eventCount_ && !eventName_.empty() && dayPath != eventDay_ &&
        util::MakeNewFolder(dayPath + eventName_)) {
        eventDay_ = dayPath;
        return eventName_;
    }
    std::int64_t highest = 0;
    for (const std::string& entry : util::FolderNames(dayPath)) {
        if (const auto number = EventNumber(entry)) {
            highest = std::max(highest, *number);
        }
    }
    // Another recorder may take a number between the listing and the folder: the
    // folder is made only where nothing has the name, else the next number is tried.
    for (std::int64_t number = highest + 1; number <= highest + kMaxNameTries; ++number) {
        if (number > std::numeric_limits<std::int32_t>::max()) {
            break;
        }
        std::string name = "D" + Padded(static_cast<std::int32_t>(number), 4);
        if (util::MakeNewFolder(dayPath + name)) {
            eventDay_ = dayPath;
            eventCount_ = Event_Count;
            eventName_ = std::move(name);
            return eventName_;
        }
    }
    FailToWrite(dayPath + "D" + std::to_string(highest + 1), "no free event folder number");
}

void FrameRecorder::removeStaleFilesAtStart(std::string_view Dest_Folder,
                                            const util::LocalDateTime& now) {
    if (Dest_Folder.empty()) {
        return;
    }
    const std::chrono::sys_days today{std::chrono::year(now.year) /
                                      std::chrono::month(static_cast<unsigned>(now.month)) /
                                      std::chrono::day(static_cast<unsigned>(now.day))};
    util::RemoveStaleTemporaryFiles(std::string(Dest_Folder), kStaleAge);
    for (const std::chrono::sys_days day : {today - std::chrono::days(1), today}) {
        const std::chrono::year_month_day date(day);
        std::string folder = std::string(Dest_Folder) + "ZIVUD_";
        folder.append(Padded(static_cast<int>(date.year()), 4)).append("_");
        folder.append(Padded(static_cast<int>(static_cast<unsigned>(date.month())), 2));
        folder.append("_").append(Padded(static_cast<int>(static_cast<unsigned>(date.day())), 2));
        removeStaleFiles(folder + util::kSeparator, true);
    }
}

void FrameRecorder::removeStaleFiles(const std::string& folder, bool withEventFolders) {
    if (folder == cleanedFolder_) {
        return;
    }
    cleanedFolder_ = folder;
    util::RemoveStaleTemporaryFiles(folder, kStaleAge);
    if (!withEventFolders) {
        return;
    }
    try {
        for (const std::string& entry : util::FolderNames(folder)) {
            if (EventNumber(entry)) {
                util::RemoveStaleTemporaryFiles(folder + entry, kStaleAge);
            }
        }
    } catch (const std::runtime_error&) {
        // A day folder that cannot be listed fails the event's own save with its reason.
    }
}

}  // namespace vardeno::record
