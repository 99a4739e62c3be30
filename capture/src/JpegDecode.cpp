#include "capture/JpegDecode.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "PackedPixels.h"

namespace vardeno::capture {

namespace {

// A corrupt header can claim 65500 x 65500 (16 GB of pixels); no camera sends more than 8K.
constexpr unsigned long kMaxPixels = 8192UL * 8192UL;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings (a frame cut short, a bad marker) are not fatal: libjpeg fills the
// rest of the picture, as a viewer would show it.
void onMessage(j_common_ptr) {}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};

    Decompressor() {
        cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = onError;
        error.pub.output_message = onMessage;
    }
    // Safe on a struct that jpeg_create_decompress never finished: it checks mem.
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// The only function libjpeg may longjmp out of: it owns no C++ object, so the
// jump skips no destructor (the caller owns the pixels and the row table).
// Returns false with the reason in d.error.message.
bool decompress(Decompressor& d, const unsigned char* data, unsigned long size,
                std::vector<std::uint32_t>& pixels, std::vector<JSAMPROW>& rows) {
    if (setjmp(d.error.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data, size);
    jpeg_read_header(&d.cinfo, TRUE);
    d.cinfo.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&d.cinfo);
    const unsigned long width = d.cinfo.output_width;
    const unsigned long height = d.cinfo.output_height;
    if (width == 0 || height == 0 || width * height > kMaxPixels) {
        std::snprintf(d.error.message, sizeof d.error.message, "picture of %lu x %lu is too large",
                      width, height);
        return false;
    }
    pixels.resize(width * height);
    rows.resize(height);
    for (unsigned long y = 0; y < height; ++y) {
        rows[y] = reinterpret_cast<JSAMPROW>(pixels.data() + y * width);
    }
    // Many rows per call: the upsampler then writes straight into the frame.
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        jpeg_read_scanlines(&d.cinfo, rows.data() + d.cinfo.output_scanline,
                            d.cinfo.output_height - d.cinfo.output_scanline);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

}  // namespace

frame::Frame DecodeJpeg(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        throw std::runtime_error("cannot decode JPEG frame: no data");
    }
    Decompressor decompressor;
    std::vector<std::uint32_t> pixels;
    std::vector<JSAMPROW> rows;
    if (!decompress(decompressor, data.data(), static_cast<unsigned long>(data.size()), pixels,
                    rows)) {
        throw std::runtime_error(std::string("cannot decode JPEG frame: ") +
                                 decompressor.error.message);
    }
    detail::ClearUnusedByte(pixels);
    return frame::Frame(static_cast<int>(decompressor.cinfo.output_width),
                        static_cast<int>(decompressor.cinfo.output_height), std::move(pixels));
}

}  // namespace vardeno::capture
