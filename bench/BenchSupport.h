#pragma once
// What the benchmarks share: a camera-like picture and a scratch folder.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/Frame.h"

namespace vardeno::bench {

// Colour bars over gradients, with noise that differs per seed, so the encoder
// and the detector do real work.
inline capture::Frame Scene(int width, int height, std::uint32_t seed = 1) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    std::uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245U + 12345U;
            const auto n = (noise >> 16) % 12;
            const int bar = x * 7 / width;
            const auto r = static_cast<std::uint32_t>((bar & 1) ? 200 : 40 + 150 * x / width) + n;
            const auto g = static_cast<std::uint32_t>((bar & 2) ? 190 : 30 + 180 * y / height) + n;
            const auto b = static_cast<std::uint32_t>((bar & 4) ? 200 : 60) + n;
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = r + 256 * g + 65536 * b;
        }
    }
    return capture::Frame(width, height, std::move(pixels));
}

class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vardeno-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string dest() const { return path_.string() + "/"; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace vardeno::bench
