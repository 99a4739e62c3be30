#pragma once
// The time stamp burned into a saved picture: a strftime format, drawn at the
// bottom left in white with a dark outline, about 1/24 of the picture high, with
// FreeType from the font fontconfig finds (StampFont.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/Clock.h"

namespace vardeno::picture {

// The longest text a stamp draws.
inline constexpr std::size_t kMaxStampLength = 200;

// Why the format cannot be a stamp (an unknown % sequence, a text longer than
// kMaxStampLength); nothing when it can.
std::optional<std::string> StampFormatProblem(std::string_view format);

// The text of the format at `time` (local time); nothing when it would be longer
// than kMaxStampLength.
std::optional<std::string> StampText(const std::string& format, const util::LocalDateTime& time);

// The font size in pixels of the stamp on a picture `height` pixels high.
int StampPixelSize(int height);

class TimeStamp {
  public:
    TimeStamp();
    ~TimeStamp();
    TimeStamp(const TimeStamp&) = delete;
    TimeStamp& operator=(const TimeStamp&) = delete;

    // An empty format turns the stamp off; so does a bad one or a missing font, each
    // told as one sentence in `problems`.
    void setFormat(const std::string& format, std::vector<std::string>& problems);
    bool active() const;

    // Draws the stamp of `time` into width x height packed pixels.
    void draw(std::span<std::uint32_t> pixels, int width, int height,
              const util::LocalDateTime& time);

  private:
    struct Font;
    std::string format_;
    std::unique_ptr<Font> font_;  // null while no stamp is drawn
};

}  // namespace vardeno::picture
