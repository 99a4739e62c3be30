#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/Frame.h"

namespace vardeno::capture {

// A JPEG header of a few bytes can declare any size up to 65535 x 65535: what a
// frame may declare is checked before anything is allocated. Where the source
// announced no size, a frame may be up to 8192 pixels a side and 8K UHD's pixel
// count (7680 x 4320, a 133 MB frame); libjpeg's own working memory (a
// progressive picture's coefficients) is held to kMaxJpegWorkBytes.
inline constexpr int kMaxJpegSide = 8192;
inline constexpr std::size_t kMaxJpegPixels = 7680U * 4320U;
inline constexpr long kMaxJpegWorkBytes = 256L * 1024 * 1024;

// The frame size the source announced in its caps; 0 x 0 when it announced none.
struct AnnouncedSize {
    int width = 0;
    int height = 0;
};

// Decodes one JPEG picture straight into the packed format. Throws
// std::runtime_error with libjpeg's reason for data it cannot decode, and for a
// picture whose declared size differs from the announced one or, without one,
// exceeds the limits above. With a pool, the pixels come from it (and go back to it).
frame::Frame DecodeJpeg(std::span<const std::uint8_t> data, AnnouncedSize announced = {},
                        frame::PixelPool* pool = nullptr);

}  // namespace vardeno::capture
