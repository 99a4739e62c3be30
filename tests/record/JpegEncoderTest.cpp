/*
 * Checks JpegEncoder against TurboJPEG's own compression of the same pixels, byte for byte,
 * including when its output buffer has to grow and after a failed call.
 */
#include "record/JpegEncoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vardeno::record {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

// Random pixels compress badly, which makes the output large. The shift keeps the upper 24 bits of
// the state as colour and leaves the unused fourth byte zero.
std::vector<std::uint32_t> Noise(std::size_t n) {
    std::vector<std::uint32_t> pixels(n);
    std::uint32_t state = 12345;
    for (auto& p : pixels) {
        state = state * 1664525U + 1013904223U;
        p = state >> 8;
    }
    return pixels;
}

std::vector<std::uint8_t> Oracle(const std::vector<std::uint32_t>& pixels, int width, int height) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> bytes;
    if (tjCompress2(handle, reinterpret_cast<const unsigned char*>(pixels.data()), width, 0, height,
                    TJPF_RGBX, &out, &size, TJSAMP_420, 80, TJFLAG_ACCURATEDCT) == 0) {
        bytes.assign(out, out + size);
    }
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The output must exceed 4 * 4096 = 16384 bytes, so the first block cannot hold it.
TEST(JpegEncoder, OutputLargerThanItsFirstBufferIsWhole) {
    const auto pixels = Noise(256 * 256);
    JpegEncoder encoder(4096);                 // libjpeg must replace the block by larger ones
    for (int round = 0; round < 2; ++round) {  // the second round reuses the grown block
        const auto jpeg = encoder.encode(pixels, 256, 256);
        EXPECT_GT(jpeg.size(), 4 * 4096U);
        EXPECT_TRUE(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()) ==
                    Oracle(pixels, 256, 256));
    }
}

TEST(JpegEncoder, LibjpegFailureBecomesAnExceptionAndTheEncoderGoesOn) {
    JpegEncoder encoder;
    // The vector holds exactly 70000 * 1 pixels, so the error comes from libjpeg's limit on
    // dimensions and not from the size check tested last.
    const std::vector<std::uint32_t> tooWide(70000, 0x336699U);
    EXPECT_THAT([&] { static_cast<void>(encoder.encode(tooWide, 70000, 1)); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("JPEG encoder: Maximum supported image dimension is 65500 pixels")));
    const auto pixels = Noise(40 * 30);
    const auto jpeg = encoder.encode(pixels, 40, 30);
    EXPECT_TRUE(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()) == Oracle(pixels, 40, 30));
    // The vector has 40 * 30 = 1200 pixels where 40 * 31 = 1240 are asked for.
    EXPECT_THROW(encoder.encode(pixels, 40, 31), std::invalid_argument);
}

}  // namespace
}  // namespace vardeno::record
