/*
 * Applies the settings to the mask, the stamp and the ring, and remembers the last masked frame so
 * that a repeated grab gets the same result.
 */
#include "picture/Pictures.h"

namespace vardeno::picture {

void Pictures::configure(const PictureSettings& settings, std::vector<std::string>& problems) {
    mask_.setAreas(settings.privacy);
    stamp_.setFormat(settings.timestamp, problems);
    ring_.setCapacity(settings.preCapture);
    // The remembered result was masked with the old areas, so it must not be served again.
    grabbed_ = {};
    entered_ = {};
}

frame::Frame Pictures::enter(const frame::Frame& grabbed) {
    if (mask_.empty()) {
        return grabbed;
    }
    if (!grabbed_.sharesPixelsWith(grabbed) || grabbed_.empty()) {
        entered_ = mask_.apply(grabbed);
        grabbed_ = grabbed;
    }
    return entered_;
}

std::function<void(std::span<std::uint32_t>, int, int)> Pictures::stampOf(
    const util::LocalDateTime& time) {
    if (!stamp_.active()) {
        return {};
    }
    // The time is copied, but the stamp is reached through `this`, so this object must outlive the
    // function.
    return [this, time](std::span<std::uint32_t> pixels, int width, int height) {
        stamp_.draw(pixels, width, height, time);
    };
}

}  // namespace vardeno::picture
