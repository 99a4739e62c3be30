#include "capture/JpegDecode.h"

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "PackedPixels.h"
#include "jpeg/ErrorTrap.h"

namespace vardeno::capture {

namespace {

// Warnings (a frame cut short, a bad marker) are not fatal: libjpeg fills the
// rest of the picture, as a viewer would show it.
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    jpeg::ErrorTrap error{};

    Decompressor() { cinfo.err = error.attach(); }
    // Safe on a struct that jpeg_create_decompress never finished: it checks mem.
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// Refuses a declared size before anything is allocated for it. Returns false
// with the reason in message.
bool AcceptSize(unsigned long width, unsigned long height, AnnouncedSize announced,
                char (&message)[JMSG_LENGTH_MAX]) {
    if (width == 0 || height == 0) {
        std::snprintf(message, sizeof message, "picture of %lu x %lu", width, height);
        return false;
    }
    if (announced.width > 0 && announced.height > 0) {
        if (width != static_cast<unsigned long>(announced.width) ||
            height != static_cast<unsigned long>(announced.height)) {
            std::snprintf(message, sizeof message,
                          "picture of %lu x %lu where the source announced %d x %d", width, height,
                          announced.width, announced.height);
            return false;
        }
        return true;
    }
    if (width > static_cast<unsigned long>(kMaxJpegSide) ||
        height > static_cast<unsigned long>(kMaxJpegSide) || width * height > kMaxJpegPixels) {
        std::snprintf(message, sizeof message,
                      "picture of %lu x %lu is larger than %d pixels a side or %zu pixels", width,
                      height, kMaxJpegSide, kMaxJpegPixels);
        return false;
    }
    return true;
}

// The only function libjpeg may longjmp out of: it owns no C++ object, so the
// jump skips no destructor (the caller owns the pixels and the row table).
// Returns false with the reason in d.error.message.
bool Decompress(Decompressor& d, const unsigned char* data, unsigned long size,
                AnnouncedSize announced, frame::PixelPool* pool,
                std::optional<frame::PixelBuffer>& pixels, std::vector<JSAMPROW>& rows) {
    if (setjmp(d.error.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    // Without it a progressive header makes libjpeg allocate its whole coefficient
    // store; past the limit it fails ("Backing store not supported") instead.
    d.cinfo.mem->max_memory_to_use = kMaxJpegWorkBytes;
    jpeg_mem_src(&d.cinfo, data, size);
    jpeg_read_header(&d.cinfo, TRUE);
    if (!AcceptSize(d.cinfo.image_width, d.cinfo.image_height, announced, d.error.message)) {
        return false;
    }
    d.cinfo.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&d.cinfo);
    const unsigned long width = d.cinfo.output_width;
    const unsigned long height = d.cinfo.output_height;
    // libjpeg writes every pixel
    if (pool != nullptr) {
        pixels.emplace(pool->make(static_cast<int>(width), static_cast<int>(height)));
    } else {
        pixels.emplace(static_cast<int>(width), static_cast<int>(height));
    }
    rows.resize(height);
    for (unsigned long y = 0; y < height; ++y) {
        rows[y] = reinterpret_cast<JSAMPROW>(pixels->pixels().data() + y * width);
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

frame::Frame DecodeJpeg(std::span<const std::uint8_t> data, AnnouncedSize announced,
                        frame::PixelPool* pool) {
    if (data.empty()) {
        throw std::runtime_error("cannot decode JPEG frame: no data");
    }
    Decompressor decompressor;
    std::optional<frame::PixelBuffer> pixels;
    std::vector<JSAMPROW> rows;
    if (!Decompress(decompressor, data.data(), static_cast<unsigned long>(data.size()), announced,
                    pool, pixels, rows)) {
        throw std::runtime_error(std::string("cannot decode JPEG frame: ") +
                                 decompressor.error.message);
    }
    detail::ClearUnusedByte(pixels->pixels());
    return frame::Frame(std::move(*pixels));
}

}  // namespace vardeno::capture
