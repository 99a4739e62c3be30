#pragma once
// Test doubles for what the recorder core is given besides camera and clocks.

#include <cstdint>
#include <string>
#include <string_view>

#include "fakes/Fakes.h"
#include "frame/Frame.h"
#include "settings/Settings.h"
#include "upload/UploadQueue.h"

namespace vardeno::fakes {

// Marks a password "protected" with a prefix anyone can read: enough to see that
// the stored form differs from the clear one.
class ClearProtector final : public settings::SecretProtector {
  public:
    std::string protect(std::string_view clear) override { return "p:" + std::string(clear); }
    std::string unprotect(std::string_view stored) override {
        return stored.starts_with("p:") ? std::string(stored.substr(2)) : std::string(stored);
    }
};

class CountingStarter final : public upload::UploadStarter {
  public:
    int starts = 0;
    void Start() override { ++starts; }
};

// 64 x 48 frames: two seeds differ a lot (motion), one seed twice not at all.
inline frame::Frame Pattern(int seed) {
    return MakeFrame(64, 48, [seed](int x, int y) {
        return static_cast<std::uint32_t>(((x * 7 + y * 13 + seed * 101) % 251) * 65793);
    });
}

}  // namespace vardeno::fakes
