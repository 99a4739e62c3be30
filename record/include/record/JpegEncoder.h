#pragma once
// Baseline colour JPEG at quality 80 through the classic libjpeg API: the library's
// defaults, then the quality with baseline tables forced, nothing else.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace vardeno::record {

class JpegEncoder {
  public:
    // The output block starts at `firstBlockBytes`, by default one byte per pixel,
    // which no frame at quality 80 outgrows; it grows when a picture needs more.
    explicit JpegEncoder(unsigned long firstBlockBytes = 0) : firstBlock_(firstBlockBytes) {}

    // Encodes width x height packed pixels (red in the low byte) and returns the
    // file's bytes, valid until the next call. Throws std::runtime_error with
    // libjpeg's message when the library fails.
    std::span<const std::uint8_t> encode(std::span<const std::uint32_t> pixels, int width,
                                         int height);

  private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    // malloc'd, because libjpeg's memory destination may replace it by a larger
    // block of its own, which then becomes ours.
    std::unique_ptr<unsigned char, Free> buffer_;
    unsigned long capacity_ = 0;
    unsigned long firstBlock_;
};

}  // namespace vardeno::record
