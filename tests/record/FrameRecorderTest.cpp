/*
 * Saves pictures with a real FrameRecorder into a temporary folder and checks what ends up on
 * disk: folder and file names, picture size, JPEG bytes, and what remains after failed or
 * interrupted writes. Tests start from the fixture's base request, change a few fields, save, and
 * compare the returned SavedFile and the folder tree with fixed expectations. Pictures come from a
 * seeded generator, and the files are judged by calling TurboJPEG directly. The recorder remembers
 * its current event between saves, so the order of saves within a test matters.
 */
#include "record/FrameRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/Fakes.h"
#include "fakes/TempFolder.h"

namespace vardeno::record {
namespace {

using fakes::ReadBytes;
using fakes::TempFolder;
using fakes::Tree;
using fakes::WriteFile;
using testing::HasSubstr;
using testing::ThrowsMessage;
using util::LocalDateTime;

// A camera-like picture: colour bars over a gradient, with some noise.
frame::Frame Scene(int width, int height, std::uint32_t seed = 1) {
    // The state is captured by reference and advances on each call, so the picture depends on the
    // seed and on the order in which MakeFrame visits the pixels. Another seed puts different
    // noise over the same bars.
    std::uint32_t noise = seed;
    return fakes::MakeFrame(width, height, [&](int x, int y) {
        noise = noise * 1103515245U + 12345U;
        // Bits 16 to 19 of the state give 0 to 15, moved to -8 to 7. The lowest bits of such a
        // generator repeat after very few steps and would show as a pattern.
        const auto n = static_cast<int>((noise >> 16) % 16) - 8;
        const int bar = x * 8 / width;
        // The three bits of the bar number switch the three colours. At x = 100 of 352 the bar is
        // 800 / 352 = 2, so red is 40 + 42 = 82, green is 200 and blue is 60.
        int r = (bar & 1) != 0 ? 220 : 40 + 150 * x / width;
        int g = (bar & 2) != 0 ? 200 : 30 + 180 * y / height;
        int b = (bar & 4) != 0 ? 210 : 60;
        const auto clamp = [](int v) {
            return static_cast<std::uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        // Red goes into the lowest byte, which on a little-endian machine gives the R, G, B, X
        // byte order that Oracle names to TurboJPEG. A value above 255 would carry into the next
        // colour; the present formulas stay within 22 to 227, so the clamp matters once they are
        // changed.
        return clamp(r + n) + 256 * clamp(g + n) + 65536 * clamp(b + n);
    });
}

// Lets a unique_ptr own a TurboJPEG handle, so that the early returns in DecodeHeader release it
// too.
struct TjFree {
    void operator()(void* handle) const { tjDestroy(handle); }
};

struct Header {
    int width = 0;
    int height = 0;
    int subsampling = -1;
};

// Gives the size and subsampling of a JPEG, or nothing when TurboJPEG rejects either the header or
// the picture data. The tests therefore use has_value() as their check that a saved file can be
// read to the end.
std::optional<Header> DecodeHeader(const std::vector<std::uint8_t>& jpeg) {
    std::unique_ptr<void, TjFree> handle(tjInitDecompress());
    Header h;
    int colourspace = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                            &h.width, &h.height, &h.subsampling, &colourspace) != 0) {
        return std::nullopt;
    }
    // The whole file must decode, not only its header.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(h.width * h.height * 3));
    // The pitch of 0 means rows without padding, which is what the buffer of width * height * 3
    // bytes is sized for.
    if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      pixels.data(), h.width, 0, h.height, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0) {
        return std::nullopt;
    }
    return h;
}

// What libjpeg with its defaults and quality 80 makes of these pixels, through
// TurboJPEG's own settings path.
std::vector<std::uint8_t> Oracle(const std::vector<std::uint32_t>& pixels, int width, int height) {
    std::unique_ptr<void, TjFree> handle(tjInitCompress());
    // With a null pointer and size 0 TurboJPEG allocates the output itself. That block has to go
    // back through tjFree, after the bytes are copied out. If compression fails the result is
    // empty, so a comparison with a real file fails too.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(handle.get(), reinterpret_cast<const unsigned char*>(pixels.data()), width, 0,
                    height, TJPF_RGBX, &out, &size, TJSAMP_420, 80, TJFLAG_ACCURATEDCT);
    std::vector<std::uint8_t> bytes;
    if (rc == 0) {
        bytes.assign(out, out + size);
    }
    tjFree(out);
    return bytes;
}

// The quantisation tables of a JPEG file, in file order (zigzag).
std::vector<std::vector<int>> QuantTables(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::vector<int>> tables;
    // Skips the two-byte start-of-image marker; from here on the file is a chain of segments, each
    // a 0xFF byte, a marker byte and a two-byte length.
    std::size_t i = 2;
    // Stops at the start-of-scan marker 0xDA, because compressed data follows it and can no longer
    // be walked by segment lengths.
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        // The length is big-endian and counts its own two bytes but not the marker, hence the step
        // of 2 + length at the end of the loop.
        const std::size_t length = jpeg[i + 2] * 256U + jpeg[i + 3];
        if (jpeg[i + 1] == 0xDB) {
            // One segment may hold several tables of 65 bytes: a byte with precision and table
            // number, then 64 values. A length of 67 gives one table, since i + 4 + 65 equals i +
            // 2 + 67, and a length of 132 gives two.
            for (std::size_t p = i + 4; p + 65 <= i + 2 + length; p += 65) {
                EXPECT_EQ(0, jpeg[p] >> 4) << "8-bit (baseline) table";
                tables.emplace_back(jpeg.begin() + static_cast<std::ptrdiff_t>(p + 1),
                                    jpeg.begin() + static_cast<std::ptrdiff_t>(p + 65));
            }
        }
        i += 2 + length;
    }
    return tables;
}

// Asks ImageMagick for quality, sampling factors and size. Error output is discarded, so the
// result is empty when the program is not installed, and the caller then skips its comparison. The
// path is put between single quotes and must not contain one itself.
std::string Identify(const std::string& path) {
    const std::string command =
        "identify -format '%Q %[jpeg:sampling-factor] %wx%h' '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        out += buffer;
    }
    return out;
}

class FrameRecorderTest : public testing::Test {
  protected:
    // The base request: a fixed time and frame count make the expected name I_16_50_40__00007.jpg
    // in ZIVUD_2010_12_21. Tests override the fields they are about.
    SaveRequest Request(const frame::Frame& frame) const {
        SaveRequest r{.frame = frame,
                      .Dest_Folder = dest_,
                      .Frame_Count = 7,
                      .File_Name_Prefix = "Img_",
                      .now = LocalDateTime{2010, 12, 21, 16, 50, 40}};
        return r;
    }
    // Returns a callable instead of saving at once, because ThrowsMessage has to make the call
    // itself to catch the exception. The request is captured by value, so a temporary one may be
    // passed.
    auto save(const SaveRequest& r) {
        return [this, r] { recorder_.save(r); };
    }

    // Must stay declared before dest_, whose initialiser uses it; members are initialised in the
    // order of their declaration.
    TempFolder dir_;
    std::string dest_ = dir_.dest() + "cam/";  // not there yet: made on the first save
    FrameRecorder recorder_;
    frame::Frame frame_ = Scene(352, 288);
};

TEST_F(FrameRecorderTest, NamesAndFolders) {
    struct Case {
        const char* name;
        bool motion;
        std::int32_t event;
        std::int32_t frame;
        LocalDateTime now;
        const char* path;  // under Dest_Folder
        const char* dayFolder;
    };
    // All cases go through one recorder and one destination, so their order counts: event 6 gets
    // D0002 because the first case has already made D0001 for the same day. Event 3 gets D0001,
    // which shows that the folder number is not simply Event_Count.
    const Case cases[] = {
        {"motion event: the first of its day folder, whatever the count",
         true,
         3,
         7,
         {2010, 12, 21, 16, 50, 40},
         "ZIVUD_2010_12_21/D0001/I_16_50_40__00007.jpg",
         "ZIVUD_2010_12_21/D0001/"},
        {"continuous",
         false,
         3,
         7,
         {2010, 12, 21, 16, 50, 40},
         "ZIVUD_2010_12_21/I_16_50_40__00007.jpg",
         "ZIVUD_2010_12_21/"},
        {"first frame, small numbers",
         false,
         0,
         1,
         {2026, 1, 2, 3, 4, 5},
         "ZIVUD_2026_01_02/I_03_04_05__00001.jpg",
         "ZIVUD_2026_01_02/"},
        {"after midnight: the same event goes on in the new day's first folder",
         true,
         5,
         9000,
         {2010, 12, 22, 0, 0, 0},
         "ZIVUD_2010_12_22/D0001/I_00_00_00__09000.jpg",
         "ZIVUD_2010_12_22/D0001/"},
        {"the next event: the next folder",
         true,
         6,
         12,
         {2010, 12, 21, 23, 59, 59},
         "ZIVUD_2010_12_21/D0002/I_23_59_59__00012.jpg",
         "ZIVUD_2010_12_21/D0002/"},
        {"frame 32000 and on are saved",
         false,
         0,
         32000,
         {2010, 12, 21, 16, 50, 40},
         "ZIVUD_2010_12_21/I_16_50_40__32000.jpg",
         "ZIVUD_2010_12_21/"},
        {"frame 100000 gets longer",
         false,
         0,
         100000,
         {2010, 12, 21, 16, 50, 40},
         "ZIVUD_2010_12_21/I_16_50_40__100000.jpg",
         "ZIVUD_2010_12_21/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveRequest r = Request(frame_);
        r.Rec_Motion = c.motion;
        r.Event_Count = c.event;
        r.Frame_Count = c.frame;
        r.now = c.now;
        const SavedFile saved = recorder_.save(r);
        EXPECT_EQ(dest_ + c.path, saved.Local_Path);
        EXPECT_EQ(std::filesystem::path(c.path).filename().string(), saved.Remote_Name);
        EXPECT_EQ(c.dayFolder, saved.Day_Folder);
        EXPECT_TRUE(DecodeHeader(ReadBytes(saved.Local_Path)).has_value());
    }
    std::set<std::string> expected;
    for (const Case& c : cases) {
        // Adds the file and its parent folders: I_16_50_40__00007.jpg, then D0001, then
        // ZIVUD_2010_12_21. The loop ends because the paths are relative and their last parent is
        // empty. The set absorbs folders shared by several cases.
        for (auto p = std::filesystem::path(c.path); !p.empty(); p = p.parent_path()) {
            expected.insert(p.string());
        }
    }
    EXPECT_EQ(expected, Tree(dest_));  // no temporary file left anywhere
}

TEST_F(FrameRecorderTest, SameFileNameModeWritesOneFileInTheDestinationFolder) {
    struct Case {
        const char* prefix;
        const char* file;
    };
    // An empty prefix is accepted and leaves just the extension as the name.
    for (const Case& c : {Case{"Img_", "Img_.jpg"}, Case{"", ".jpg"}}) {
        SCOPED_TRACE(c.file);
        SaveRequest r = Request(frame_);
        r.Use_Same_File_Name = true;
        r.File_Name_Prefix = c.prefix;
        r.Rec_Motion = true;
        r.Event_Count = 3;
        const SavedFile saved = recorder_.save(r);
        EXPECT_EQ(dest_ + c.file, saved.Local_Path);
        EXPECT_EQ(c.file, saved.Remote_Name);
        // The folder is reported although none is made on disk. Here it carries Event_Count
        // itself, D0003 for event 3, where a dated save into an empty day folder would get D0001.
        EXPECT_EQ("ZIVUD_2010_12_21/D0003/", saved.Day_Folder);  // still the day's folder
        EXPECT_TRUE(DecodeHeader(ReadBytes(saved.Local_Path)).has_value());
    }
    EXPECT_EQ((std::set<std::string>{"Img_.jpg", ".jpg"}), Tree(dest_));  // no day folder
}

TEST_F(FrameRecorderTest, SameFileNameModeReplacesTheFileWhole) {
    SaveRequest r = Request(frame_);
    r.Use_Same_File_Name = true;
    const std::string path = recorder_.save(r).Local_Path;
    const auto first = ReadBytes(path);

    const frame::Frame other = Scene(352, 288, 99);
    SaveRequest second = Request(other);
    second.Use_Same_File_Name = true;
    second.CBX_JPEG_Size = 4;  // a much smaller file over a larger one
    recorder_.save(second);
    const auto replaced = ReadBytes(path);
    // Writing over the old file in place without cutting it would keep its old length, so the
    // smaller size shows that no tail of the first picture is left.
    EXPECT_LT(replaced.size(), first.size());
    const auto header = DecodeHeader(replaced);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(40, header->width);
    EXPECT_EQ((std::set<std::string>{"Img_.jpg"}), Tree(dest_));
}

TEST_F(FrameRecorderTest, SizeListGivesTheRecordedSize) {
    const struct {
        int index;
        int width;
        int height;
    } cases[] = {{0, 640, 480}, {1, 320, 240}, {2, 160, 120}, {3, 80, 60},
                 {4, 40, 30},   {5, 640, 480}, {-1, 640, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        SaveRequest r = Request(frame_);
        r.CBX_JPEG_Size = c.index;
        // Gives the cases the frame counts 99 to 105, so their file names do not collide.
        r.Frame_Count = 100 + c.index;
        const auto jpeg = ReadBytes(recorder_.save(r).Local_Path);
        const auto header = DecodeHeader(jpeg);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(c.width, header->width);
        EXPECT_EQ(c.height, header->height);
        EXPECT_EQ(TJSAMP_420, header->subsampling);
    }
}

TEST_F(FrameRecorderTest, JpegIsLibjpegDefaultsAtQuality80) {
    frame::Frame vga = Scene(640, 480);  // already at the size of entry 0
    // Covers enlarging, shrinking and the case where no scaling is needed. The pairs hold
    // pointers, so the frames are not copied into the list.
    for (const auto& [frame, index] : {std::pair{&frame_, 0}, std::pair{&frame_, 1},
                                       std::pair{&frame_, 4}, std::pair{&vga, 0}}) {
        SCOPED_TRACE(testing::Message() << frame->width() << " onto entry " << index);
        SaveRequest r = Request(*frame);
        r.CBX_JPEG_Size = index;
        // The four requests share one time and one frame count, so the later files get a suffix.
        // The file has to be read through the returned path, not through a name built here.
        const SavedFile saved = recorder_.save(r);
        const auto jpeg = ReadBytes(saved.Local_Path);

        const int width = JpegWidth(index);
        const int height = width * 3 / 4;
        NearestScaler scaler;
        std::vector<std::uint32_t> scaled;
        // Repeats the scaling step on its own, so that Oracle compresses the same pixels the
        // recorder should have compressed. A fault in the scaler would therefore pass here;
        // NearestScalerTest.cpp checks that part.
        scaler.scale(*frame, width, height, scaled);
        EXPECT_TRUE(jpeg == Oracle(scaled, width, height)) << "not byte-identical";

        // Quality 80 scales the standard tables by 40%: DC 16 -> 6 and 17 -> 7, the
        // last entries 99 -> 40.
        const auto tables = QuantTables(jpeg);
        // One table serves luminance and one is shared by both colour components. Scaling rounds
        // to the nearest integer: (16 * 40 + 50) / 100 = 6, (17 * 40 + 50) / 100 = 7 and (99 * 40
        // + 50) / 100 = 40.
        ASSERT_EQ(2U, tables.size());
        EXPECT_EQ(6, tables[0].front());
        EXPECT_EQ(40, tables[0].back());
        EXPECT_EQ(7, tables[1].front());
        EXPECT_EQ(40, tables[1].back());

        const std::string identified = Identify(saved.Local_Path);
        if (!identified.empty()) {  // ImageMagick is a second opinion where it is installed
            EXPECT_EQ("80 2x2,1x1,1x1 " + std::to_string(width) + "x" + std::to_string(height),
                      identified);
        }
    }
}

TEST_F(FrameRecorderTest, PlainFileWhereTheDayFolderMustGo) {
    std::filesystem::create_directories(dest_);
    WriteFile(dest_ + "ZIVUD_2010_12_21", "not a folder");
    // The message must name the final picture path, not a temporary one, and end with the system's
    // reason.
    EXPECT_THAT(
        save(Request(frame_)),
        ThrowsMessage<std::runtime_error>(HasSubstr(
            "cannot write " + dest_ + "ZIVUD_2010_12_21/I_16_50_40__00007.jpg: Not a directory")));
    SaveRequest motion = Request(frame_);
    motion.Rec_Motion = true;
    motion.Event_Count = 1;
    EXPECT_THAT(save(motion),
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot write " + dest_ +
                              "ZIVUD_2010_12_21/D0001/I_16_50_40__00007.jpg: Not a directory")));
    // The plain file is still there and nothing was added beside it.
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2010_12_21"}), Tree(dest_));
    // The next save on another day works again.
    SaveRequest nextDay = Request(frame_);
    // Changing the day changes the folder name, so the plain file is no longer in the way. It also
    // shows that the same recorder is usable after two failures.
    nextDay.now.day = 22;
    EXPECT_NO_THROW(recorder_.save(nextDay));
}

// A disk that fills up during the write: the file size limit makes the write fail
// half-way, as a full device would.
TEST_F(FrameRecorderTest, WriteFailingHalfWayLeavesTheOldFileWhole) {
    SaveRequest r = Request(frame_);
    r.Use_Same_File_Name = true;
    const std::string path = recorder_.save(r).Local_Path;
    const auto before = ReadBytes(path);

    // The first save has to come before the limit is set, or there would be no old file to
    // protect.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error instead, the "File too large" expected below.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Lowers the soft limit alone; the hard limit stays, so an unprivileged process may raise it
    // again afterwards. The pictures must be larger than 1000 bytes for the write to fail.
    limit.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &limit);
    const frame::Frame other = Scene(352, 288, 5);
    // The checks under the limit are EXPECT, not ASSERT: a fatal failure would leave the test
    // before the limit and the signal handler are restored, and both apply to the whole process.
    EXPECT_THAT(
        save(Request(other)),
        ThrowsMessage<std::runtime_error>(HasSubstr(
            "cannot write " + dest_ + "ZIVUD_2010_12_21/I_16_50_40__00007.jpg: File too large")));
    // The second failure is the important one, as it aims at a name that already holds a good
    // picture.
    SaveRequest same = Request(other);
    same.Use_Same_File_Name = true;
    EXPECT_THAT(save(same), ThrowsMessage<std::runtime_error>(
                                HasSubstr("cannot write " + path + ": File too large")));
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(before, ReadBytes(path));
    // The day folder made for the failed save stays, empty.
    EXPECT_EQ((std::set<std::string>{"Img_.jpg", "ZIVUD_2010_12_21"}), Tree(dest_));
}

// An event under way at midnight keeps its number in the new day folder when that name is
// free there, so its files before and after midnight are found under one number.
TEST_F(FrameRecorderTest, AnEventPastMidnightKeepsItsNumberWhereItIsFree) {
    const std::string day = dest_ + "ZIVUD_2010_12_21/";
    // Makes the event start at number 3, which differs from its Event_Count of 1 and from the
    // D0001 an empty day would give. The expected D0003 on the next day can then only come from
    // the number being carried over.
    std::filesystem::create_directories(day + "D0002");
    SaveRequest r = Request(frame_);
    r.Rec_Motion = true;
    r.Event_Count = 1;
    r.now = {2010, 12, 21, 23, 59, 59};
    EXPECT_EQ("ZIVUD_2010_12_21/D0003/", recorder_.save(r).Day_Folder);
    ++r.Frame_Count;
    r.now = {2010, 12, 22, 0, 0, 0};
    EXPECT_EQ("ZIVUD_2010_12_22/D0003/", recorder_.save(r).Day_Folder);
    ++r.Frame_Count;
    EXPECT_EQ("ZIVUD_2010_12_22/D0003/", recorder_.save(r).Day_Folder);

    // Taken in the new day (another recorder's): the next number there.
    std::filesystem::create_directories(dest_ + "ZIVUD_2010_12_23/D0003");
    ++r.Frame_Count;
    r.now = {2010, 12, 23, 0, 0, 0};
    EXPECT_EQ("ZIVUD_2010_12_23/D0004/", recorder_.save(r).Day_Folder);
}

TEST_F(FrameRecorderTest, ANewEventTakesTheNumberAfterTheHighestOfItsDayFolder) {
    const std::string day = dest_ + "ZIVUD_2010_12_21/";
    std::filesystem::create_directories(day + "D0001");
    // Leaves a gap at 2. The next number follows the highest one present, so the gap is not
    // filled.
    std::filesystem::create_directories(day + "D0003");
    WriteFile(day + "D0003/I_10_00_00__00001.jpg", "an earlier run's");
    std::filesystem::create_directories(day + "D12x");   // not an event folder
    std::filesystem::create_directories(day + "d0040");  // nor this
    WriteFile(day + "D0004", "a file in the way");       // taken all the same
    SaveRequest r = Request(frame_);
    r.Rec_Motion = true;
    struct Step {
        std::int32_t event;
        const char* folder;
    };
    // The plain file D0004 is the highest match, hence D0005. Had d0040 been counted, the first
    // folder would be D0041.
    const Step steps[] = {
        {1, "ZIVUD_2010_12_21/D0005/"},  // this run's first event
        {1, "ZIVUD_2010_12_21/D0005/"},  // the same event goes on
        {2, "ZIVUD_2010_12_21/D0006/"},
    };
    for (const Step& step : steps) {
        r.Event_Count = step.event;
        ++r.Frame_Count;
        EXPECT_EQ(step.folder, recorder_.save(r).Day_Folder) << step.event;
    }
    EXPECT_EQ("an earlier run's", fakes::ReadFile(day + "D0003/I_10_00_00__00001.jpg"));
    // Removed during its event (a clean-up of the disk), the folder is made again.
    std::filesystem::remove_all(day + "D0006");
    ++r.Frame_Count;
    EXPECT_TRUE(std::filesystem::exists(recorder_.save(r).Local_Path));

    // Past 9999 the number grows a digit; a second recorder on the same folder takes
    // a folder of its own.
    std::filesystem::create_directories(day + "D9999");
    r.Event_Count = 3;
    EXPECT_EQ("ZIVUD_2010_12_21/D10000/", recorder_.save(r).Day_Folder);
    FrameRecorder other;
    EXPECT_EQ("ZIVUD_2010_12_21/D10001/", other.save(r).Day_Folder);
}

TEST_F(FrameRecorderTest, ATakenNameGetsTheNextFreeSuffixAndNothingIsReplaced) {
    SaveRequest r = Request(frame_);
    const std::string first = recorder_.save(r).Local_Path;
    const auto firstBytes = ReadBytes(first);
    EXPECT_EQ(dest_ + "ZIVUD_2010_12_21/I_16_50_40__00007.jpg", first);
    // A restarted run (its frame count back at the start) and a second recorder in
    // the same folder, within the same second.
    FrameRecorder restarted;
    FrameRecorder other;
    // A different seed gives different bytes, so an overwritten first file would show up in the
    // comparison below.
    const frame::Frame later = Scene(352, 288, 3);
    SaveRequest again = Request(later);
    const SavedFile second = restarted.save(again);
    const SavedFile third = other.save(again);
    EXPECT_EQ("I_16_50_40__00007_2.jpg", second.Remote_Name);
    EXPECT_EQ(dest_ + "ZIVUD_2010_12_21/I_16_50_40__00007_2.jpg", second.Local_Path);
    EXPECT_EQ("I_16_50_40__00007_3.jpg", third.Remote_Name);
    EXPECT_EQ(firstBytes, ReadBytes(first));
    EXPECT_NE(firstBytes, ReadBytes(second.Local_Path));
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2010_12_21", "ZIVUD_2010_12_21/I_16_50_40__00007.jpg",
                                     "ZIVUD_2010_12_21/I_16_50_40__00007_2.jpg",
                                     "ZIVUD_2010_12_21/I_16_50_40__00007_3.jpg"}),
              Tree(dest_));
}

TEST_F(FrameRecorderTest, TheFirstSaveIntoAFolderRemovesStaleTemporaryFiles) {
    const std::string day = dest_ + "ZIVUD_2010_12_21/";
    std::filesystem::create_directories(day + "D0001");
    // The age is set on the real file clock although the requests are dated 2010, so staleness has
    // to be judged by file time and not by the request's time. Ten minutes is old enough to be
    // removed; a file just written is not.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    const std::string stale[] = {day + ".I_10_00_00__00001.jpg.123.tmp",
                                 day + "D0001/.I_10_00_01__00002.jpg.456.tmp",
                                 dest_ + ".Img_.jpg.789.tmp"};
    const std::string fresh = day + ".I_16_50_39__00001.jpg.321.tmp";  // another writer's
    for (const std::string& path : stale) {
        WriteFile(path, "half a picture");
        std::filesystem::last_write_time(path, old);
    }
    WriteFile(fresh, "being written");

    // This continuous save writes into the day folder itself, yet the stale file in its D0001
    // subfolder has to go as well.
    recorder_.save(Request(frame_));
    EXPECT_FALSE(std::filesystem::exists(stale[0]));
    EXPECT_FALSE(std::filesystem::exists(stale[1]));
    EXPECT_TRUE(std::filesystem::exists(stale[2]));  // not a folder this save wrote into
    EXPECT_TRUE(std::filesystem::exists(fresh));
    SaveRequest same = Request(frame_);
    same.Use_Same_File_Name = true;
    // Same-name mode writes directly into the destination folder, which makes this the first save
    // there and clears the last stale file.
    recorder_.save(same);
    EXPECT_FALSE(std::filesystem::exists(stale[2]));
}

// A run that records elsewhere (or not at all) still clears what a kill, or a disk that
// turned read-only at the last close, left in the day folders of today and yesterday.
TEST_F(FrameRecorderTest, TheStartRemovesStaleTemporaryFilesOfTodayAndYesterday) {
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    // One file for each place that is searched: today's folder, an event folder of yesterday, and
    // the destination folder itself.
    const std::string stale[] = {dest_ + "ZIVUD_2010_12_21/.I_10_00_00__00001.jpg.1.tmp",
                                 dest_ + "ZIVUD_2010_12_20/D0003/.I_23_59_59__00002.jpg.2.tmp",
                                 dest_ + ".Img_.jpg.3.tmp"};
    // Kept for different reasons: the first is old but lies two days back, the second lies in
    // today's folder but is new.
    const std::string kept[] = {dest_ + "ZIVUD_2010_12_19/.I_10_00_00__00001.jpg.4.tmp",
                                dest_ + "ZIVUD_2010_12_21/.I_16_50_39__00001.jpg.5.tmp"};
    for (const std::string& path : stale) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFile(path, "half a picture");
        std::filesystem::last_write_time(path, old);
    }
    std::filesystem::create_directories(dest_ + "ZIVUD_2010_12_19");
    WriteFile(kept[0], "older days are housekeeping's");
    std::filesystem::last_write_time(kept[0], old);
    WriteFile(kept[1], "being written");  // another writer's, at work

    // Five past midnight on the 21st makes the 20th yesterday. No picture is saved in this test,
    // so the removal is the work of this call alone.
    recorder_.removeStaleFilesAtStart(dest_, {2010, 12, 21, 0, 5, 0});
    for (const std::string& path : stale) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    for (const std::string& path : kept) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    // A destination that does not exist yet must be accepted; an exception here would fail the
    // test.
    recorder_.removeStaleFilesAtStart(dest_ + "not made yet/", {2010, 1, 1, 0, 0, 0});
}

}  // namespace
}  // namespace vardeno::record
