#include "RawConverter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "PackedPixels.h"
#include "YuvToRgbx.h"

namespace vardeno::capture::detail {

namespace {

std::string CapsText(GstCaps* caps) {
    CharPtr text(gst_caps_to_string(caps));
    return text ? text.get() : "(no caps)";
}

// A converter to the packed format at the size of `in`, made as every
// conversion of this program is made.
ConverterPtr MakeConverter(const GstVideoInfo& in) {
    GstVideoInfo out;
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_RGBx,
                              static_cast<guint>(GST_VIDEO_INFO_WIDTH(&in)),
                              static_cast<guint>(GST_VIDEO_INFO_HEIGHT(&in)));
    // The converter refuses infos that differ in rate or aspect: it only converts.
    GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
    GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
    GST_VIDEO_INFO_PAR_N(&out) = GST_VIDEO_INFO_PAR_N(&in);
    GST_VIDEO_INFO_PAR_D(&out) = GST_VIDEO_INFO_PAR_D(&in);
    // Chroma samples are repeated, not interpolated: a fifth of the cost of a
    // YUY2 or NV12 frame, and no visible loss at a camera's colour detail.
    GstStructure* config = gst_structure_new(
        "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
        GST_VIDEO_DITHER_NONE, GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE,
        GST_VIDEO_CHROMA_MODE_NONE, nullptr);
    return ConverterPtr(gst_video_converter_new(&in, &out, config));  // takes config
}

// Runs `converter` from `in` into `out`, packed pixels of the converter's size.
void ConvertInto(GstVideoConverter* converter, const GstVideoFrame* in,
                 std::span<std::uint32_t> out) {
    const GstVideoInfo* info = gst_video_converter_get_out_info(converter);
    const gsize bytes = out.size() * sizeof(std::uint32_t);
    // The frame's own pixels receive the conversion: no copy after it.
    BufferPtr target(gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), out.data(), bytes,
                                                 0, bytes, nullptr, nullptr));
    {
        MappedVideoFrame mapped(info, target.get(), GST_MAP_WRITE);
        if (!mapped.mapped()) {
            throw std::runtime_error("cannot write converted video frame");
        }
        gst_video_converter_frame(converter, in, mapped.get());
    }
    ClearUnusedByte(out);
}

}  // namespace

// What every frame of one caps shares: the caps' layout, the whole-frame
// converter and how a picked pixel becomes RGBx.
class RawFormat {
  public:
    explicit RawFormat(GstCaps* caps) {
        if (!gst_video_info_from_caps(&in_, caps)) {
            throw std::runtime_error("unsupported video format " + CapsText(caps));
        }
        whole_ = MakeConverter(in_);
        if (!whole_) {
            throw std::runtime_error("cannot convert video format " + CapsText(caps));
        }
        const GstVideoFormatInfo* finfo = in_.finfo;
        components_ = GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo) >= 3 ? 3 : 1;
        for (std::size_t c = 0; c < components_; ++c) {
            const auto component = static_cast<guint>(c);
            Layout& l = layout_[c];
            l.plane = GST_VIDEO_FORMAT_INFO_PLANE(finfo, component);
            l.offset = static_cast<std::ptrdiff_t>(GST_VIDEO_FORMAT_INFO_POFFSET(finfo, component));
            l.widthShift = static_cast<int>(GST_VIDEO_FORMAT_INFO_W_SUB(finfo, component));
            l.heightShift = static_cast<int>(GST_VIDEO_FORMAT_INFO_H_SUB(finfo, component));
        }
        // Picked pixels are converted as the converter converts them: 8-bit RGB
        // is only reordered, 8-bit YUV and grey (chroma 128) go through the
        // converter's own fixed-point arithmetic.
        const GstVideoInfo* out = gst_video_converter_get_out_info(whole_.get());
        if (finfo->unpack_format == GST_VIDEO_FORMAT_ARGB && components_ == 3) {
            arithmetic_ = Arithmetic::Rgb;
        } else if ((yuv_ = YuvToRgbx::make(in_, *out)) && components_ == 3) {
            arithmetic_ = Arithmetic::Yuv;
        } else if (yuv_) {
            arithmetic_ = Arithmetic::Grey;
            for (std::size_t y = 0; y < grey_.size(); ++y) {
                grey_[y] = (*yuv_)(static_cast<std::uint8_t>(y), kNoColour, kNoColour);
            }
        }
    }

    const GstVideoInfo* info() const { return &in_; }

    // False where only the whole-frame converter gives the camera's colours.
    bool picks() const { return arithmetic_ != Arithmetic::None; }

    void convert(const GstVideoFrame* in, std::span<std::uint32_t> out) const {
        std::lock_guard lock(mutex_);  // a converter keeps state of its own
        ConvertInto(whole_.get(), in, out);
    }

    // out[k] is pixel points[k] of `in`.
    void pick(const GstVideoFrame* in, std::span<const frame::Point> points,
              std::span<std::uint32_t> out) const {
        withArithmetic([&](auto toPixel, auto components) {
            std::uint32_t* target = out.data();
            for (const frame::Point& p : points) {
                const std::array<const std::uint8_t*, 3> line = lines(in, p.y);
                if constexpr (decltype(components)::value == 3) {
                    *target++ = toPixel(line[0][offset(in, 0, p.x)], line[1][offset(in, 1, p.x)],
                                        line[2][offset(in, 2, p.x)]);
                } else {
                    *target++ = toPixel(line[0][offset(in, 0, p.x)]);
                }
            }
        });
    }

    // out[j * columns.size() + i] is pixel (columns[i], rows[j]) of `in`, in one
    // pass with each component's column offsets worked out once.
    void pickGrid(const GstVideoFrame* in, std::span<const int> columns, std::span<const int> rows,
                  std::span<std::uint32_t> out) const {
        if (columns.empty() || rows.empty()) {
            return;
        }
        std::lock_guard lock(mutex_);  // guards the column offsets
        for (std::size_t c = 0; c < components_; ++c) {
            auto& table = columnOffsets_[c];
            table.resize(columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                table[i] = offset(in, c, columns[i]);
            }
        }
        const std::size_t width = columns.size();
        const std::ptrdiff_t* o0 = columnOffsets_[0].data();
        const std::ptrdiff_t* o1 = columnOffsets_[1].data();
        const std::ptrdiff_t* o2 = columnOffsets_[2].data();
        std::uint32_t* target = out.data();
        if (arithmetic_ == Arithmetic::Yuv) {
            // Each row's components are gathered first, then converted in place
            // several pixels at once.
            for (std::size_t j = 0; j < rows.size(); ++j) {
                const std::array<const std::uint8_t*, 3> line = lines(in, rows[j]);
                if (j + 1 < rows.size()) {
                    prefetchRow(in, rows[j + 1], width);
                }
                for (std::size_t i = 0; i < width; ++i) {
                    target[i] = std::uint32_t{line[0][o0[i]]} | std::uint32_t{line[1][o1[i]]} << 8 |
                                std::uint32_t{line[2][o2[i]]} << 16;
                }
                yuv_->convertInPlace({target, width});
                target += width;
            }
            return;
        }
        withArithmetic([&](auto toPixel, auto components) {
            for (const int y : rows) {
                const std::array<const std::uint8_t*, 3> line = lines(in, y);
                if constexpr (decltype(components)::value == 3) {
                    for (std::size_t i = 0; i < width; ++i) {
                        target[i] = toPixel(line[0][o0[i]], line[1][o1[i]], line[2][o2[i]]);
                    }
                } else {
                    for (std::size_t i = 0; i < width; ++i) {
                        target[i] = toPixel(line[0][o0[i]]);
                    }
                }
                target += width;
            }
        });
    }

  private:
    // Grey's chroma, as the converter unpacks a one-component format.
    static constexpr std::uint8_t kNoColour = 0x80;

    enum class Arithmetic { None, Rgb, Yuv, Grey };

    struct Layout {
        guint plane = 0;
        std::ptrdiff_t offset = 0;
        int widthShift = 0;
        int heightShift = 0;
    };

    // Calls `pass(toPixel, components)` with the conversion of one picked pixel
    // from its component bytes, inlined into the pass that reads them.
    template <class Pass>
    void withArithmetic(Pass&& pass) const {
        using Three = std::integral_constant<int, 3>;
        using One = std::integral_constant<int, 1>;
        switch (arithmetic_) {
            case Arithmetic::Rgb:
                pass(
                    [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
                        return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16;
                    },
                    Three{});
                return;
            case Arithmetic::Yuv:
                pass([&yuv = *yuv_](std::uint8_t y, std::uint8_t u,
                                    std::uint8_t v) { return yuv(y, u, v); },
                     Three{});
                return;
            case Arithmetic::Grey:
                pass([&grey = grey_](std::uint8_t y) { return grey[y]; }, One{});
                return;
            case Arithmetic::None:
                break;
        }
        throw std::logic_error("picked pixels of a format converted whole");
    }

    // Where row y of each component starts.
    std::array<const std::uint8_t*, 3> lines(const GstVideoFrame* in, int y) const {
        std::array<const std::uint8_t*, 3> line{};
        for (std::size_t c = 0; c < components_; ++c) {
            const Layout& l = layout_[c];
            const auto* plane = static_cast<const std::uint8_t*>(in->data[l.plane]);
            line[c] = plane +
                      static_cast<std::ptrdiff_t>(y >> l.heightShift) *
                          GST_VIDEO_FRAME_PLANE_STRIDE(in, l.plane) +
                      l.offset;
        }
        return line;
    }

    // Asks for the bytes the next row's pick reads while this row is converted:
    // picked rows are too far apart for the machine to guess them.
    void prefetchRow(const GstVideoFrame* in, int y, std::size_t width) const {
        constexpr std::ptrdiff_t kCacheLine = 64;
        const std::array<const std::uint8_t*, 3> line = lines(in, y);
        for (std::size_t c = 0; c < components_; ++c) {
            const std::vector<std::ptrdiff_t>& o = columnOffsets_[c];
            for (std::ptrdiff_t at = o[0]; at <= o[width - 1]; at += kCacheLine) {
                __builtin_prefetch(line[c] + at);
            }
        }
    }

    // Where column x of component c lies in its row.
    std::ptrdiff_t offset(const GstVideoFrame* in, std::size_t c, int x) const {
        return static_cast<std::ptrdiff_t>(x >> layout_[c].widthShift) *
               GST_VIDEO_FRAME_COMP_PSTRIDE(in, static_cast<guint>(c));
    }

    GstVideoInfo in_{};
    ConverterPtr whole_;
    std::size_t components_ = 0;  // 3, or 1 for grey
    std::array<Layout, 3> layout_{};
    Arithmetic arithmetic_ = Arithmetic::None;
    std::optional<YuvToRgbx> yuv_;
    std::array<std::uint32_t, 256> grey_{};

    mutable std::mutex mutex_;  // guards what follows: frames may be read on any thread
    mutable std::array<std::vector<std::ptrdiff_t>, 3> columnOffsets_;
};

namespace {

// One camera buffer, mapped for as long as a frame refers to it.
class RawPixels final : public frame::PixelSource {
  public:
    RawPixels(std::shared_ptr<const RawFormat> format, GstBuffer* buffer)
        : format_(std::move(format)) {
        // Maps with the buffer's own strides when it carries video meta, else the caps'.
        mapped_ = gst_video_frame_map(&frame_, format_->info(), buffer, GST_MAP_READ) != FALSE;
    }
    ~RawPixels() override {
        if (mapped_) {
            gst_video_frame_unmap(&frame_);
        }
    }
    RawPixels(const RawPixels&) = delete;
    RawPixels& operator=(const RawPixels&) = delete;

    bool mapped() const { return mapped_; }

    void convert(frame::PixelBuffer& out) const override {
        format_->convert(&frame_, out.pixels());
    }

    void pick(std::span<const frame::Point> points, std::span<std::uint32_t> out) const override {
        format_->pick(&frame_, points, out);
    }

    void pickGrid(std::span<const int> columns, std::span<const int> rows,
                  std::span<std::uint32_t> out) const override {
        format_->pickGrid(&frame_, columns, rows, out);
    }

  private:
    std::shared_ptr<const RawFormat> format_;
    GstVideoFrame frame_{};  // holds a reference to the buffer while mapped
    bool mapped_ = false;
};

}  // namespace

frame::Frame RawConverter::convert(GstCaps* caps, GstBuffer* buffer) {
    if (!caps_ || !gst_caps_is_equal(caps, caps_.get())) {
        format_.reset();
        caps_.reset();
        format_ = std::make_shared<const RawFormat>(caps);
        caps_.reset(gst_caps_ref(caps));
    }
    auto pixels = std::make_shared<RawPixels>(format_, buffer);
    if (!pixels->mapped()) {
        throw std::runtime_error("cannot read video frame of " + CapsText(caps));
    }
    const GstVideoInfo* info = format_->info();
    const int width = GST_VIDEO_INFO_WIDTH(info);
    const int height = GST_VIDEO_INFO_HEIGHT(info);
    if (!format_->picks()) {
        // Caps whose colours only the whole-frame converter gives (grey without a
        // matrix): converted once, here.
        frame::PixelBuffer whole(width, height);
        pixels->convert(whole);
        return frame::Frame(std::move(whole));
    }
    return frame::Frame::fromSource(width, height, std::move(pixels));
}

bool RawConverter::convertsOnDemand() const {
    return format_ && format_->picks();
}

}  // namespace vardeno::capture::detail
