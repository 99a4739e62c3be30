#pragma once

#include <cstdint>
#include <span>

#include "frame/Frame.h"

namespace vardeno::capture {

// Decodes one JPEG picture straight into the packed format. Throws
// std::runtime_error with libjpeg's reason for data it cannot decode.
frame::Frame DecodeJpeg(std::span<const std::uint8_t> data);

}  // namespace vardeno::capture
