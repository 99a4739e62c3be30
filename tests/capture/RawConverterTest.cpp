#include "RawConverter.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "GstTestSupport.h"
#include "record/NearestScaler.h"

namespace vardeno::capture::detail {
namespace {

// One raw sample of `format`, in the layout (strides, planes) GStreamer gives it.
struct RawSample {
    explicit RawSample(const std::string& caps) {
        testing::InitGst();
        const std::string description = "videotestsrc num-buffers=1 pattern=colors ! " + caps +
                                        " ! appsink name=raw sync=false";
        pipeline_.reset(gst_parse_launch(description.c_str(), nullptr));
        if (!pipeline_) {
            throw std::runtime_error("bad pipeline " + description);
        }
        GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "raw"));
        gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
        sample_.reset(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 30 * GST_SECOND));
        if (!sample_) {
            throw std::runtime_error("no sample from " + description);
        }
    }
    ~RawSample() {
        if (pipeline_) {
            gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        }
    }
    RawSample(const RawSample&) = delete;
    RawSample& operator=(const RawSample&) = delete;

    // A new frame each call: each keeps its own conversion state.
    frame::Frame frame(RawConverter& converter) const {
        return converter.convert(gst_sample_get_caps(sample_.get()),
                                 gst_sample_get_buffer(sample_.get()));
    }

  private:
    GstPtr<GstElement> pipeline_;
    SamplePtr sample_;
};

std::vector<int> NearestTable(int sourceSize, int size) {
    std::vector<int> table;
    for (int i = 0; i < size; ++i) {
        table.push_back(record::NearestSource(i, sourceSize, size));
    }
    return table;
}

std::vector<int> Identity(int size) {
    return NearestTable(size, size);
}

// Every on-demand path against converting the whole frame first, for every raw
// format the source takes, at sizes with padded rows and with each default of
// colours (SD and HD), on a picture of a different colour in every pixel.
TEST(RawConverter, PickedPixelsEqualTheWholeFrameConvertedFirst) {
#if defined(__SANITIZE_THREAD__)
    // One thread compares buffers GStreamer's thread wrote: ThreadSanitizer's lookups
    // make it run past any timeout, and it tests no sharing. The other presets run it.
    GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
    const char* formats[] = {"RGBx", "BGRx", "xRGB", "xBGR", "RGBA", "BGRA", "ARGB",
                             "ABGR", "RGB",  "BGR",  "YUY2", "UYVY", "YVYU", "I420",
                             "YV12", "NV12", "NV21", "Y42B", "Y444", "GRAY8"};
    struct Size {
        int width;
        int height;
    };
    const Size sizes[] = {{641, 101}, {320, 240}, {1280, 720}};
    for (const char* format : formats) {
        for (const Size size : sizes) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            const RawSample sample("video/x-raw,format=" + std::string(format) +
                                   ",width=" + std::to_string(size.width) +
                                   ",height=" + std::to_string(size.height));
            RawConverter converter;
            const frame::Frame whole = sample.frame(converter);
            const auto reference = whole.pixels();
            ASSERT_EQ(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height),
                      reference.size());
            const auto expected = [&](int x, int y) {
                return reference[static_cast<std::size_t>(y) *
                                     static_cast<std::size_t>(size.width) +
                                 static_cast<std::size_t>(x)];
            };

            struct Grid {
                const char* what;
                std::vector<int> columns;
                std::vector<int> rows;
            };
            const Grid grids[] = {
                {"every pixel", Identity(size.width), Identity(size.height)},
                {"recorded 640 x 480", NearestTable(size.width, 640),
                 NearestTable(size.height, 480)},
                {"recorded 80 x 60", NearestTable(size.width, 80), NearestTable(size.height, 60)},
                {"preview 280 x 210", NearestTable(size.width, 280),
                 NearestTable(size.height, 210)},
            };
            for (const Grid& grid : grids) {
                SCOPED_TRACE(grid.what);
                const frame::Frame lazy = sample.frame(converter);
                std::vector<std::uint32_t> out(grid.columns.size() * grid.rows.size());
                lazy.pickGrid(grid.columns, grid.rows, out);
                std::size_t same = 0;
                for (std::size_t j = 0; j < grid.rows.size(); ++j) {
                    for (std::size_t i = 0; i < grid.columns.size(); ++i) {
                        same += out[j * grid.columns.size() + i] ==
                                expected(grid.columns[i], grid.rows[j]);
                    }
                }
                EXPECT_EQ(out.size(), same);
            }

            // The detector's two diagonals, and points in every corner and parity.
            std::vector<frame::Point> points;
            for (int x = 0; x < size.width; ++x) {
                const int y = x * size.height / size.width;
                points.push_back({x, y});
                points.push_back({size.width - 1 - x, y});
            }
            for (const int y : {0, 1, size.height - 2, size.height - 1}) {
                for (const int x : {0, 1, size.width - 2, size.width - 1}) {
                    points.push_back({x, y});
                }
            }
            const frame::Frame lazy = sample.frame(converter);
            std::vector<std::uint32_t> out(points.size());
            lazy.pick(points, out);
            std::size_t same = 0;
            for (std::size_t k = 0; k < points.size(); ++k) {
                same += out[k] == expected(points[k].x, points[k].y);
            }
            EXPECT_EQ(points.size(), same);
            EXPECT_FALSE(lazy.sharesPixelsWith(whole));
            // Once whole, the copies pick from the converted pixels, alike.
            EXPECT_EQ(reference[0], lazy.pixels()[0]);
            const frame::Frame copy = lazy;
            EXPECT_TRUE(copy.sharesPixelsWith(lazy));
            copy.pick(points, out);
            same = 0;
            for (std::size_t k = 0; k < points.size(); ++k) {
                same += out[k] == expected(points[k].x, points[k].y);
            }
            EXPECT_EQ(points.size(), same);
        }
    }
}

// A frame of `format` in which every value appears: each (Y, U, V) of 256^3 for
// YUV, each (R, G, B) for RGB, each grey, in the layout (planes, subsampling)
// GStreamer gives the format; the unused bytes and alpha are 0x5A.
class EveryValue {
  public:
    static constexpr int kSize = 4096;  // 2^24 pixels

    EveryValue(const std::string& format, const std::string& colorimetry) {
        testing::InitGst();
        std::string text = "video/x-raw,format=" + format + ",width=" + std::to_string(kSize) +
                           ",height=" + std::to_string(kSize) + ",framerate=30/1";
        if (!colorimetry.empty()) {
            text += ",colorimetry=" + colorimetry;
        }
        caps_.reset(gst_caps_from_string(text.c_str()));
        if (!caps_ || !gst_video_info_from_caps(&info_, caps_.get())) {
            throw std::runtime_error("bad caps " + text);
        }
        buffer_.reset(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info_), nullptr));
        gst_buffer_memset(buffer_.get(), 0, 0x5A, GST_VIDEO_INFO_SIZE(&info_));
        MappedVideoFrame frame(&info_, buffer_.get(), GST_MAP_WRITE);
        if (!frame.mapped()) {
            throw std::runtime_error("cannot write " + text);
        }
        fill(frame.get());
        distinct_ = countDistinct(frame.get());
    }

    GstCaps* caps() const { return caps_.get(); }
    GstBuffer* buffer() const { return buffer_.get(); }
    // The values GStreamer's own unpacking reads from the frame, each counted once.
    std::size_t distinct() const { return distinct_; }

  private:
    // The components of pixel (x, y): for YUV, chroma follows the block of pixels
    // that shares it and luma the pixel in the block, so every block of one chroma
    // pair adds other lumas until all 256 are there.
    std::array<int, 3> valuesAt(int x, int y) const {
        const auto index = static_cast<unsigned>(y) * kSize + static_cast<unsigned>(x);
        if (GST_VIDEO_INFO_IS_RGB(&info_)) {
            return {static_cast<int>(index & 0xFF), static_cast<int>((index >> 8) & 0xFF),
                    static_cast<int>(index >> 16)};
        }
        if (GST_VIDEO_INFO_N_COMPONENTS(&info_) == 1) {
            return {static_cast<int>(index & 0xFF), 0, 0};
        }
        const auto ws = GST_VIDEO_FORMAT_INFO_W_SUB(info_.finfo, 1);
        const auto hs = GST_VIDEO_FORMAT_INFO_H_SUB(info_.finfo, 1);
        const auto block = (static_cast<unsigned>(y) >> hs) * (unsigned{kSize} >> ws) +
                           (static_cast<unsigned>(x) >> ws);
        const auto inBlock = (static_cast<unsigned>(y) & ((1U << hs) - 1)) << ws |
                             (static_cast<unsigned>(x) & ((1U << ws) - 1));
        return {static_cast<int>((block >> 16) << (ws + hs) | inBlock),
                static_cast<int>(block & 0xFF), static_cast<int>((block >> 8) & 0xFF)};
    }

    void fill(GstVideoFrame* frame) const {
        const guint components = std::min(GST_VIDEO_FRAME_N_COMPONENTS(frame), 3U);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const std::array<int, 3> values = valuesAt(x, y);
                for (guint c = 0; c < components; ++c) {
                    auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
                    const auto row = static_cast<std::ptrdiff_t>(
                        y >> GST_VIDEO_FORMAT_INFO_H_SUB(info_.finfo, c));
                    const auto column = static_cast<std::ptrdiff_t>(
                        x >> GST_VIDEO_FORMAT_INFO_W_SUB(info_.finfo, c));
                    data[row * GST_VIDEO_FRAME_COMP_STRIDE(frame, c) +
                         column * GST_VIDEO_FRAME_COMP_PSTRIDE(frame, c)] =
                        static_cast<std::uint8_t>(values[c]);
                }
            }
        }
    }

    std::size_t countDistinct(GstVideoFrame* frame) const {
        const GstVideoFormatInfo* finfo = info_.finfo;
        std::vector<std::uint8_t> line(static_cast<std::size_t>(kSize) * 4);
        std::vector<bool> seen(std::size_t{1} << 24);
        std::size_t distinct = 0;
        for (int y = 0; y < kSize; ++y) {
            finfo->unpack_func(finfo, GST_VIDEO_PACK_FLAG_NONE, line.data(), frame->data,
                               frame->info.stride, 0, y, kSize);
            for (std::size_t i = 0; i < line.size(); i += 4) {
                const std::size_t value = std::size_t{line[i + 1]} | std::size_t{line[i + 2]} << 8 |
                                          std::size_t{line[i + 3]} << 16;
                if (!seen[value]) {
                    seen[value] = true;
                    ++distinct;
                }
            }
        }
        return distinct;
    }

    GstVideoInfo info_{};
    CapsPtr caps_;
    BufferPtr buffer_;
    std::size_t distinct_ = 0;
};

struct Colours {
    const char* format;
    const char* colorimetry;  // empty: what the caps give by default
    bool onDemand = true;     // false: converted whole, by GStreamer's converter alone
};

void PrintTo(const Colours& colours, std::ostream* out) {
    *out << colours.format << " " << colours.colorimetry;
}

// Every format with its default colours (HD at this size), and again as SD; every
// range and YUV matrix the caps can carry, through GStreamer's general path
// (YUY2) and through its I420 fast path; grey in every range and without a
// matrix; RGB said to be of video range, which the converter does not rescale.
const Colours kColours[] = {
    {"RGBx", ""},
    {"BGRx", ""},
    {"xRGB", ""},
    {"xBGR", ""},
    {"RGBA", ""},
    {"BGRA", ""},
    {"ARGB", ""},
    {"ABGR", ""},
    {"RGB", ""},
    {"BGR", ""},
    {"RGBA", "2:1:0:0"},
    {"BGR", "2:1:0:0"},
    {"YUY2", ""},
    {"UYVY", ""},
    {"YVYU", ""},
    {"I420", ""},
    {"YV12", ""},
    {"NV12", ""},
    {"NV21", ""},
    {"Y42B", ""},
    {"Y444", ""},
    {"GRAY8", ""},
    {"UYVY", "bt601"},
    {"YVYU", "bt601"},
    {"YV12", "bt601"},
    {"NV12", "bt601"},
    {"NV21", "bt601"},
    {"Y42B", "bt601"},
    {"Y444", "bt601"},
    {"GRAY8", "2:4:0:0"},
    {"GRAY8", "0:4:0:0"},
    {"GRAY8", "1:0:0:0", false},  // no matrix: the converter copies Y, U, V as R, G, B
    {"YUY2", "1:2:0:0"},
    {"YUY2", "1:3:0:0"},
    {"YUY2", "1:4:0:0"},
    {"YUY2", "1:5:0:0"},
    {"YUY2", "1:6:0:0"},
    {"YUY2", "2:2:0:0"},
    {"YUY2", "2:3:0:0"},
    {"YUY2", "2:4:0:0"},
    {"YUY2", "2:5:0:0"},
    {"YUY2", "2:6:0:0"},
    {"YUY2", "0:2:0:0"},
    {"YUY2", "0:3:0:0"},
    {"YUY2", "0:4:0:0"},
    {"YUY2", "0:5:0:0"},
    {"YUY2", "0:6:0:0"},
    {"I420", "1:2:0:0"},
    {"I420", "1:3:0:0"},
    {"I420", "1:4:0:0"},
    {"I420", "1:5:0:0"},
    {"I420", "1:6:0:0"},
    {"I420", "2:2:0:0"},
    {"I420", "2:3:0:0"},
    {"I420", "2:4:0:0"},
    {"I420", "2:5:0:0"},
    {"I420", "2:6:0:0"},
    {"I420", "0:2:0:0"},
    {"I420", "0:3:0:0"},
    {"I420", "0:4:0:0"},
    {"I420", "0:5:0:0"},
    {"I420", "0:6:0:0"},
};

class EveryValueTest : public ::testing::TestWithParam<Colours> {};

// Each value a camera can send, picked, against the whole frame converted first.
TEST_P(EveryValueTest, PickedPixelsEqualTheWholeFrameConvertedFirst) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "too slow under ThreadSanitizer, and it tests no sharing";
#endif
    const EveryValue sample(GetParam().format, GetParam().colorimetry);
    const bool grey = std::string(GetParam().format) == "GRAY8";
    ASSERT_EQ(grey ? std::size_t{256} : std::size_t{1} << 24, sample.distinct());

    RawConverter converter;
    const frame::Frame whole = converter.convert(sample.caps(), sample.buffer());
    EXPECT_EQ(GetParam().onDemand, converter.convertsOnDemand());
    const auto reference = whole.pixels();
    const frame::Frame lazy = converter.convert(sample.caps(), sample.buffer());
    std::vector<std::uint32_t> out(reference.size());
    lazy.pickGrid(Identity(EveryValue::kSize), Identity(EveryValue::kSize), out);
    std::size_t same = 0;
    std::size_t first = out.size();
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k] == reference[k]) {
            ++same;
        } else if (first == out.size()) {
            first = k;
        }
    }
    EXPECT_EQ(out.size(), same) << "first at pixel " << first << ": " << std::hex
                                << (first < out.size() ? out[first] : 0) << " for "
                                << (first < out.size() ? reference[first] : 0);

    // The detector's way, pixel by pixel, a row at a time.
    const frame::Frame points = converter.convert(sample.caps(), sample.buffer());
    std::vector<frame::Point> row(EveryValue::kSize);
    std::vector<std::uint32_t> picked(row.size());
    same = 0;
    for (int y = 0; y < EveryValue::kSize; ++y) {
        for (int x = 0; x < EveryValue::kSize; ++x) {
            row[static_cast<std::size_t>(x)] = {x, y};
        }
        points.pick(row, picked);
        for (std::size_t x = 0; x < row.size(); ++x) {
            same += picked[x] == reference[static_cast<std::size_t>(y) * row.size() + x];
        }
    }
    EXPECT_EQ(out.size(), same);
}

INSTANTIATE_TEST_SUITE_P(RawConverter, EveryValueTest, ::testing::ValuesIn(kColours),
                         [](const ::testing::TestParamInfo<Colours>& param) {
                             std::string name = param.param.format;
                             name += '_';
                             name += *param.param.colorimetry != 0 ? param.param.colorimetry
                                                                   : "default";
                             for (char& c : name) {
                                 if (c == ':') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace vardeno::capture::detail
