// Feeds arbitrary bytes to the JPEG frame decoder: it must throw or decode, never crash.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "capture/JpegDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto frame = vardeno::capture::DecodeJpeg({data, size});
        (void)frame.width();
    } catch (const std::exception&) {
    }
    return 0;
}
