#include "RawConverter.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "PackedPixels.h"

namespace vardeno::capture::detail {

namespace {

std::string capsText(GstCaps* caps) {
    CharPtr text(gst_caps_to_string(caps));
    return text ? text.get() : "(no caps)";
}

}  // namespace

void RawConverter::configure(GstCaps* caps) {
    converter_.reset();
    caps_.reset();
    if (!gst_video_info_from_caps(&in_, caps)) {
        throw std::runtime_error("unsupported video format " + capsText(caps));
    }
    gst_video_info_set_format(&out_, GST_VIDEO_FORMAT_RGBx,
                              static_cast<guint>(GST_VIDEO_INFO_WIDTH(&in_)),
                              static_cast<guint>(GST_VIDEO_INFO_HEIGHT(&in_)));
    // The converter refuses infos that differ in rate or aspect: it only converts.
    GST_VIDEO_INFO_FPS_N(&out_) = GST_VIDEO_INFO_FPS_N(&in_);
    GST_VIDEO_INFO_FPS_D(&out_) = GST_VIDEO_INFO_FPS_D(&in_);
    GST_VIDEO_INFO_PAR_N(&out_) = GST_VIDEO_INFO_PAR_N(&in_);
    GST_VIDEO_INFO_PAR_D(&out_) = GST_VIDEO_INFO_PAR_D(&in_);
    // Chroma samples are repeated, not interpolated: a fifth of the cost of a
    // YUY2 or NV12 frame, and no visible loss at a camera's colour detail.
    GstStructure* config = gst_structure_new(
        "GstVideoConverter", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
        GST_VIDEO_DITHER_NONE, GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE,
        GST_VIDEO_CHROMA_MODE_NONE, nullptr);
    converter_.reset(gst_video_converter_new(&in_, &out_, config));  // takes config
    if (!converter_) {
        throw std::runtime_error("cannot convert video format " + capsText(caps));
    }
    caps_.reset(gst_caps_ref(caps));
}

frame::Frame RawConverter::convert(GstCaps* caps, GstBuffer* buffer) {
    if (!caps_ || !gst_caps_is_equal(caps, caps_.get())) {
        configure(caps);
    }
    // Maps with the buffer's own strides when it carries video meta, else the caps'.
    MappedVideoFrame in(&in_, buffer, GST_MAP_READ);
    if (!in.mapped()) {
        throw std::runtime_error("cannot read video frame of " + capsText(caps));
    }
    const int width = GST_VIDEO_INFO_WIDTH(&out_);
    const int height = GST_VIDEO_INFO_HEIGHT(&out_);
    frame::PixelBuffer pixels(width, height);  // the converter writes every pixel
    const gsize bytes = pixels.size() * sizeof(std::uint32_t);
    // The frame's own buffer receives the pixels: no copy after the conversion.
    BufferPtr target(gst_buffer_new_wrapped_full(
        static_cast<GstMemoryFlags>(0), pixels.pixels().data(), bytes, 0, bytes, nullptr, nullptr));
    {
        MappedVideoFrame out(&out_, target.get(), GST_MAP_WRITE);
        if (!out.mapped()) {
            throw std::runtime_error("cannot write converted video frame");
        }
        gst_video_converter_frame(converter_.get(), in.get(), out.get());
    }
    target.reset();
    ClearUnusedByte(pixels.pixels());
    return frame::Frame(std::move(pixels));
}

}  // namespace vardeno::capture::detail
