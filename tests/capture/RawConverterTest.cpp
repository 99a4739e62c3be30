#include "RawConverter.h"

#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vardeno::capture::detail
