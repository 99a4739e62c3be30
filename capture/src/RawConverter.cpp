#include "RawConverter.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PackedPixels.h"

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
// converter and the converters for picked pixels.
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
        // Picked pixels are laid out in the format the converter unpacks this one
        // to (8-bit AYUV or ARGB), with the same colours: converting them gives
        // the same pixel as converting them in place.
        const GstVideoFormatInfo* finfo = in_.finfo;
        unpacked_ = finfo->unpack_format;
        components_ = GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo) >= 3 ? 3 : 1;
        for (std::size_t c = 0; c < components_; ++c) {
            const auto component = static_cast<guint>(c);
            Layout& l = layout_[c];
            l.plane = GST_VIDEO_FORMAT_INFO_PLANE(finfo, component);
            l.offset = static_cast<std::ptrdiff_t>(GST_VIDEO_FORMAT_INFO_POFFSET(finfo, component));
            l.widthShift = static_cast<int>(GST_VIDEO_FORMAT_INFO_W_SUB(finfo, component));
            l.heightShift = static_cast<int>(GST_VIDEO_FORMAT_INFO_H_SUB(finfo, component));
        }
    }

    const GstVideoInfo* info() const { return &in_; }

    void convert(const GstVideoFrame* in, std::span<std::uint32_t> out) const {
        std::lock_guard lock(mutex_);  // a converter keeps state of its own
        ConvertInto(whole_.get(), in, out);
    }

    // out[k] is pixel points[k] of `in`.
    void pick(const GstVideoFrame* in, std::span<const frame::Point> points,
              std::span<std::uint32_t> out) const {
        std::lock_guard lock(mutex_);
        picked_.resize(points.size() * 4);
        std::uint8_t* target = picked_.data();
        for (const frame::Point& p : points) {
            std::array<const std::uint8_t*, 3> line = lines(in, p.y);
            target[0] = 0xFF;
            for (std::size_t c = 0; c < 3; ++c) {
                target[c + 1] = c < components_ ? line[c][offset(in, c, p.x)] : kNoColour;
            }
            target += 4;
        }
        convertPicked(static_cast<int>(points.size()), 1, out);
    }

    // out[j * columns.size() + i] is pixel (columns[i], rows[j]) of `in`, in one
    // pass over the picked pixels with each component's column offsets worked out once.
    void pickGrid(const GstVideoFrame* in, std::span<const int> columns, std::span<const int> rows,
                  std::span<std::uint32_t> out) const {
        std::lock_guard lock(mutex_);
        picked_.resize(columns.size() * rows.size() * 4);
        for (std::size_t c = 0; c < components_; ++c) {
            auto& table = columnOffsets_[c];
            table.resize(columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                table[i] = offset(in, c, columns[i]);
            }
        }
        // Whole unpacked pixels are stored at once: bytes A, c0, c1, c2 in memory.
        std::uint8_t* target = picked_.data();
        const std::size_t width = columns.size();
        for (const int y : rows) {
            const std::array<const std::uint8_t*, 3> line = lines(in, y);
            const std::ptrdiff_t* o0 = columnOffsets_[0].data();
            if (components_ == 3) {
                const std::ptrdiff_t* o1 = columnOffsets_[1].data();
                const std::ptrdiff_t* o2 = columnOffsets_[2].data();
                for (std::size_t i = 0; i < width; ++i) {
                    const std::uint32_t pixel = kOpaque | std::uint32_t{line[0][o0[i]]} << 8 |
                                                std::uint32_t{line[1][o1[i]]} << 16 |
                                                std::uint32_t{line[2][o2[i]]} << 24;
                    std::memcpy(target + 4 * i, &pixel, sizeof pixel);
                }
            } else {
                for (std::size_t i = 0; i < width; ++i) {
                    const std::uint32_t pixel = kOpaque | std::uint32_t{line[0][o0[i]]} << 8 |
                                                std::uint32_t{kNoColour} << 16 |
                                                std::uint32_t{kNoColour} << 24;
                    std::memcpy(target + 4 * i, &pixel, sizeof pixel);
                }
            }
            target += 4 * width;
        }
        convertPicked(static_cast<int>(columns.size()), static_cast<int>(rows.size()), out);
    }

  private:
    // Grey's chroma, as the converter unpacks a one-component format.
    static constexpr std::uint8_t kNoColour = 0x80;
    static constexpr std::uint32_t kOpaque = 0xFF;  // the unpacked alpha, unused by the output

    struct Layout {
        guint plane = 0;
        std::ptrdiff_t offset = 0;
        int widthShift = 0;
        int heightShift = 0;
    };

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

    // Where column x of component c lies in its row.
    std::ptrdiff_t offset(const GstVideoFrame* in, std::size_t c, int x) const {
        return static_cast<std::ptrdiff_t>(x >> layout_[c].widthShift) *
               GST_VIDEO_FRAME_COMP_PSTRIDE(in, static_cast<guint>(c));
    }

    void convertPicked(int width, int height, std::span<std::uint32_t> out) const {
        if (width == 0 || height == 0) {
            return;
        }
        const GstVideoInfo info = pickInfo(width, height);
        GstVideoConverter* converter = pickConverter(info);
        const gsize bytes = picked_.size();
        BufferPtr source(gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, picked_.data(),
                                                     bytes, 0, bytes, nullptr, nullptr));
        MappedVideoFrame mapped(&info, source.get(), GST_MAP_READ);
        if (!mapped.mapped()) {
            throw std::runtime_error("cannot read picked pixels");
        }
        ConvertInto(converter, mapped.get(), out);
    }

    GstVideoInfo pickInfo(int width, int height) const {
        GstVideoInfo info;
        gst_video_info_set_format(&info, unpacked_, static_cast<guint>(width),
                                  static_cast<guint>(height));
        // The default colours depend on the size; the picked pixels keep the camera's.
        info.colorimetry = in_.colorimetry;
        info.chroma_site = in_.chroma_site;
        GST_VIDEO_INFO_FPS_N(&info) = GST_VIDEO_INFO_FPS_N(&in_);
        GST_VIDEO_INFO_FPS_D(&info) = GST_VIDEO_INFO_FPS_D(&in_);
        GST_VIDEO_INFO_PAR_N(&info) = GST_VIDEO_INFO_PAR_N(&in_);
        GST_VIDEO_INFO_PAR_D(&info) = GST_VIDEO_INFO_PAR_D(&in_);
        return info;
    }

    // One converter per picked size: the detector's, the recorder's and the
    // preview's come back on every frame.
    GstVideoConverter* pickConverter(const GstVideoInfo& info) const {
        constexpr std::size_t kKeptSizes = 8;
        const auto key = std::pair{GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
        auto found = pickers_.find(key);
        if (found != pickers_.end()) {
            return found->second.get();
        }
        if (pickers_.size() >= kKeptSizes) {
            pickers_.clear();
        }
        ConverterPtr converter = MakeConverter(info);
        if (!converter) {
            throw std::runtime_error("cannot convert picked pixels");
        }
        return pickers_.emplace(key, std::move(converter)).first->second.get();
    }

    GstVideoInfo in_{};
    ConverterPtr whole_;
    GstVideoFormat unpacked_ = GST_VIDEO_FORMAT_UNKNOWN;
    std::size_t components_ = 0;  // 3, or 1 for grey
    std::array<Layout, 3> layout_{};

    mutable std::mutex mutex_;  // guards what follows: frames may be read on any thread
    mutable std::map<std::pair<int, int>, ConverterPtr> pickers_;
    mutable std::vector<std::uint8_t> picked_;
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
    return frame::Frame::fromSource(GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info),
                                    std::move(pixels));
}

}  // namespace vardeno::capture::detail
