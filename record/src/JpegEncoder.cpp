#include "record/JpegEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include "jpeg/ErrorTrap.h"

namespace vardeno::record {

namespace {

using jpeg::ErrorTrap;

// The only function that libjpeg can jump out of. It holds no object with a
// destructor, so the jump skips nothing; the caller turns a false return into an
// exception. `buffer` and `size` always name the current output block, also after
// a failure, so the caller can keep or free it.
bool Compress(jpeg_compress_struct& cinfo, ErrorTrap& trap, const std::uint32_t* pixels, int width,
              int height, unsigned char** buffer, unsigned long* size) {
    cinfo.err = trap.attach();
    if (setjmp(trap.jump) != 0) {
        if (cinfo.dest != nullptr) {
            (*cinfo.dest->term_destination)(&cinfo);
        }
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes rows as non-const but only reads them.
        JSAMPROW row = const_cast<JSAMPLE*>(reinterpret_cast<const JSAMPLE*>(
            pixels +
            static_cast<std::size_t>(cinfo.next_scanline) * static_cast<std::size_t>(width)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::span<const std::uint8_t> JpegEncoder::encode(std::span<const std::uint32_t> pixels, int width,
                                                  int height) {
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        throw std::invalid_argument("JPEG: picture size does not match its pixel count");
    }
    // Large enough for any frame at quality 80, so the block is allocated once.
    const unsigned long wanted = firstBlock_ != 0
                                     ? firstBlock_
                                     : std::max(65536UL, static_cast<unsigned long>(pixels.size()));
    if (capacity_ < wanted) {
        buffer_.reset(static_cast<unsigned char*>(std::malloc(wanted)));
        if (!buffer_) {
            capacity_ = 0;
            throw std::bad_alloc();
        }
        capacity_ = wanted;
    }
    unsigned char* block = buffer_.get();
    unsigned long size = capacity_;
    jpeg_compress_struct cinfo{};
    ErrorTrap trap{};
    const bool done = Compress(cinfo, trap, pixels.data(), width, height, &block, &size);
    if (block != buffer_.get()) {
        // libjpeg outgrew our block and left its own; it is at least `size` long.
        buffer_.reset(block);
        capacity_ = size;
    }
    if (!done) {
        throw std::runtime_error(std::string("JPEG encoder: ") + trap.message);
    }
    return {block, static_cast<std::size_t>(size)};
}

}  // namespace vardeno::record
