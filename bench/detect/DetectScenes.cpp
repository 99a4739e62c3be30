// What the two detectors see and miss, on scenes made from real photographs: the
// recall of objects crossing the scene and the false events of light changes and
// noise, at several thresholds, for both methods. Deterministic: every random
// choice comes from fixed seeds, so two runs print the same table.
//
// Run: build/release/bench/detect/detect_scenes [photo folder]
// The photographs are the sample images of python3-skimage. With
// DETECT_SCENES_DEBUG set it also prints, per light scene, the regions values frame
// by frame and the map of changed cells at the change.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/JpegDecode.h"
#include "detect/Detection.h"
#include "detect/Trigger.h"
#include "frame/Frame.h"
#include "util/Clock.h"
#include "util/Files.h"

namespace {

namespace detect = vardeno::detect;
namespace frame = vardeno::frame;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Simulated time between two frames. EventStarts moves its clock by this much per frame, so the
// two-second hold spans 10 frames and a 60-frame light sequence lasts 12 seconds.
constexpr std::uint32_t kTickMs = 200;

// ---- photographs

struct Rgb {
    std::vector<std::uint8_t> bytes;  // kWidth x kHeight x 3
    // Points at the red byte of a pixel, with green and blue following it. There is no bounds
    // check: x must lie in 0 to 639 and y in 0 to 479. For x 2, y 1 the offset is (640 + 2) * 3 =
    // 1926.
    std::uint8_t* at(int x, int y) {
        return bytes.data() +
               (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
    }
    const std::uint8_t* at(int x, int y) const {
        return bytes.data() +
               (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3;
    }
};

// A decoded photograph at its own size, three bytes per pixel in the order red, green, blue. Rows
// follow each other without padding, and Scaled indexes on that basis.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// A missing file becomes an exception here, which main catches to print one message and return 1.
// The move takes the string out of the optional; returning the dereferenced value alone would copy
// the whole file.
std::string ReadWhole(const std::string& path) {
    std::optional<std::string> text = vardeno::util::ReadWholeFileIfAny(path);
    if (!text) {
        throw std::runtime_error("cannot read " + path + ": no such file");
    }
    return std::move(*text);
}

Picture ReadPng(const std::string& path) {
    const std::string bytes = ReadWhole(path);
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng's simplified interface needs a zeroed structure with the version set before the first
    // call. On failure it leaves its explanation in image.message, which goes into the exception.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    }
    // Set between the two libpng calls: it asks for 8-bit RGB whatever the file stores, and
    // PNG_IMAGE_SIZE below computes the buffer size from it. The row stride of 0 in the second
    // call means tightly packed rows, as Picture needs.
    image.format = PNG_FORMAT_RGB;
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    }
    return picture;
}

Picture ReadJpeg(const std::string& path) {
    const std::string text = ReadWhole(path);
    const frame::Frame decoded = vardeno::capture::DecodeJpeg(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    Picture picture{decoded.width(), decoded.height(), {}};
    // A frame's pixel holds red in its lowest byte, then green, then blue, so 0x00302010 yields
    // the bytes 0x10, 0x20, 0x30. Render packs its pixels in the same order.
    for (const std::uint32_t p : decoded.pixels()) {
        picture.rgb.push_back(static_cast<std::uint8_t>(p & 0xFF));
        picture.rgb.push_back(static_cast<std::uint8_t>((p >> 8) & 0xFF));
        picture.rgb.push_back(static_cast<std::uint8_t>((p >> 16) & 0xFF));
    }
    return picture;
}

// The middle 4:3 of the picture, scaled bilinearly to 640 x 480.
Rgb Scaled(const Picture& in) {
    double cropW = in.width;
    double cropH = in.height;
    // Compares the aspect ratio with 4:3 by cross-multiplying. At 1280x720, 3840 exceeds 2880, so
    // the width is cut to 960 and left becomes 160. At 512x512, 1536 is below 2048, so the height
    // is cut to 384 and top becomes 64.
    if (cropW * 3 > cropH * 4) {
        cropW = cropH * 4 / 3;
    } else {
        cropH = cropW * 3 / 4;
    }
    const double left = (in.width - cropW) / 2;
    const double top = (in.height - cropH) / 2;
    Rgb out;
    out.bytes.resize(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        // The halves map pixel centre to pixel centre. For a 512x512 picture, row 0 reads from 64
        // + 0.5 * 0.8 - 0.5 = 63.9, that is row 63 with weight 0.1 and row 64 with weight 0.9. The
        // clamp keeps the position inside the picture when nothing was cropped on that side.
        const double sy = std::clamp(top + (y + 0.5) * cropH / kHeight - 0.5, 0.0, in.height - 1.0);
        const int y0 = static_cast<int>(sy);
        // On the last row the lower neighbour would lie outside the picture, so the row is blended
        // with itself.
        const int y1 = std::min(y0 + 1, in.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < kWidth; ++x) {
            const double sx =
                std::clamp(left + (x + 0.5) * cropW / kWidth - 0.5, 0.0, in.width - 1.0);
            const int x0 = static_cast<int>(sx);
            const int x1 = std::min(x0 + 1, in.width - 1);
            const double fx = sx - x0;
            for (int c = 0; c < 3; ++c) {
                const auto v = [&](int px, int py) {
                    return static_cast<double>(
                        in.rgb[(static_cast<std::size_t>(py) * static_cast<std::size_t>(in.width) +
                                static_cast<std::size_t>(px)) *
                                   3 +
                               static_cast<std::size_t>(c)]);
                };
                const double value = (1 - fy) * ((1 - fx) * v(x0, y0) + fx * v(x1, y0)) +
                                     fy * ((1 - fx) * v(x0, y1) + fx * v(x1, y1));
                // The four weights add up to 1, so the blend stays within 0 to 255 and the cast
                // cannot wrap.
                out.at(x, y)[c] = static_cast<std::uint8_t>(std::lround(value));
            }
        }
    }
    return out;
}

// ---- light

std::uint8_t Clip(double v) {
    // Clamping comes before the cast, so a level of 300 saturates at 255 as on a sensor instead of
    // wrapping round to 44.
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// A new value needs a name in NameOf, a case in Lit and an entry in main's list of lights, which
// decides what is run and in which order it is printed.
enum class Light {
    None,
    Gain07,
    Gain14,
    Offset30,
    Gamma08,
    WhiteBalance,
    Infrared,
    Shadow,
    SunBand,
    Dark,
};

// The names become row labels in the printed table. The empty string at the end is reached only
// for a value that is not one of the enumerators.
const char* NameOf(Light light) {
    switch (light) {
        case Light::None:
            return "no change";
        case Light::Gain07:
            return "gain x0.7";
        case Light::Gain14:
            return "gain x1.4 (clipping)";
        case Light::Offset30:
            return "offset +30";
        case Light::Gamma08:
            return "gamma 0.8";
        case Light::WhiteBalance:
            return "white balance";
        case Light::Infrared:
            return "colour to infrared";
        case Light::Shadow:
            return "shadow over half";
        case Light::SunBand:
            return "sun band";
        case Light::Dark:
            return "dark scene x0.15";
    }
    return "";
}

double Smooth(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The picture under the light. A shadow darkens the left half to x0.55 with a
// 64-pixel soft edge; the sun band is a band 80 pixels wide at 30 degrees
// brightened x1.5, with 32-pixel soft edges. Infrared is what a camera without its
// infrared filter sees: grey, red and near infrared dominating.
Rgb Lit(const Rgb& base, Light light) {
    Rgb out = base;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* in = base.at(x, y);
            std::uint8_t* px = out.at(x, y);
            const double r = in[0];
            const double g = in[1];
            const double b = in[2];
            // The lights fall into two groups. Those that scale all three channels alike set this
            // gain and break out to the multiplication after the switch; the others write the
            // pixel themselves and use continue, which moves on to the next x and so skips that
            // multiplication.
            double gain = 1.0;
            switch (light) {
                case Light::None:
                    break;
                case Light::Gain07:
                    gain = 0.7;
                    break;
                case Light::Gain14:
                    gain = 1.4;
                    break;
                case Light::Dark:
                    gain = 0.15;
                    break;
                case Light::Offset30:
                    px[0] = Clip(r + 30);
                    px[1] = Clip(g + 30);
                    px[2] = Clip(b + 30);
                    continue;
                case Light::Gamma08:
                    px[0] = Clip(255 * std::pow(r / 255, 0.8));
                    px[1] = Clip(255 * std::pow(g / 255, 0.8));
                    px[2] = Clip(255 * std::pow(b / 255, 0.8));
                    continue;
                case Light::WhiteBalance:
                    px[0] = Clip(r * 1.18);
                    px[1] = Clip(g);
                    px[2] = Clip(b * 0.8);
                    continue;
                case Light::Infrared: {
                    // The three weights add up to 1, so a grey of 100 becomes 1.1 * 100 + 8 = 118,
                    // and anything above about 224 saturates at 255.
                    const std::uint8_t grey = Clip(1.1 * (0.65 * r + 0.3 * g + 0.05 * b) + 8);
                    px[0] = px[1] = px[2] = grey;
                    continue;
                }
                case Light::Shadow:
                    // Up to x 288 the gain is 0.55, at 320 it is 0.775, and from 352 on it is 1,
                    // so the soft edge is centred on the middle of the frame.
                    gain = 1.0 - 0.45 * (1.0 - Smooth((x - 288) / 64.0));
                    break;
                case Light::SunBand: {
                    const double angle = 30.0 * std::numbers::pi / 180.0;
                    // Distance in pixels, measured at right angles, from a line through the centre
                    // of the frame tilted by 30 degrees. Up to 40 the gain below is 1.5, at 56 it
                    // is 1.25 and from 72 on it is 1.
                    const double distance = std::abs((x - kWidth / 2.0) * std::sin(angle) -
                                                     (y - kHeight / 2.0) * std::cos(angle));
                    gain = 1.0 + 0.5 * (1.0 - Smooth((distance - 40) / 32.0));
                    break;
                }
            }
            px[0] = Clip(r * gain);
            px[1] = Clip(g * gain);
            px[2] = Clip(b * gain);
        }
    }
    return out;
}

// ---- noise and frames

// Where each noise value is read from the table: a xorshift, seeded per sequence.
class Noise {
  public:
    // The multiplication spreads small consecutive seeds over all 64 bits. Setting the lowest bit
    // keeps the state from being zero, a value the xorshift could never leave.
    explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL | 1) {}
    // Each call advances the state, so the noise of a frame depends on how many values were drawn
    // before it. The lowest 20 bits are dropped; Render then masks the result to the size of its
    // table.
    std::uint64_t index() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_ >> 20;
    }

  private:
    std::uint64_t state_;
};

// Position is the top left corner in pixels and colour is the level before shading. Render tests
// each frame pixel against the rectangle, so a part outside the frame is simply not drawn and a
// zero width or height draws nothing.
struct Object {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::array<double, 3> colour{};
};

// Noise of one sigma as whole levels: the scene's levels are whole, so adding the
// rounded noise is the same as rounding the noisy level.
std::vector<int> NoiseLevels(double sigma) {
    // The engine starts from the same seed on each call, so the tables for sigma 2 and sigma 6
    // hold the same random draws at different strengths.
    std::mt19937_64 engine(12345);
    // The length must be a power of two, because Render wraps its index with a bit mask, and even,
    // because the loop fills two entries at a time.
    std::vector<int> levels(std::size_t{1} << 16);
    for (std::size_t k = 0; k < levels.size(); k += 2) {
        // Box-Muller written out, so the table does not depend on the library's distribution.
        const double u1 = (static_cast<double>(engine() >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = static_cast<double>(engine() >> 11) / 9007199254740992.0;
        // The 1 added to the numerator keeps u1 above zero, so the logarithm is finite. The
        // smallest u1 is about 2 to the power -53, which limits the radius to about 8.6 and the
        // noise to about 17 levels at sigma 2 and 51 at sigma 6.
        const double radius = std::sqrt(-2.0 * std::log(u1));
        levels[k] =
            static_cast<int>(std::lround(sigma * radius * std::cos(2 * std::numbers::pi * u2)));
        levels[k + 1] =
            static_cast<int>(std::lround(sigma * radius * std::sin(2 * std::numbers::pi * u2)));
    }
    return levels;
}

// Draws the object over the lit picture first and adds noise to the result, so object and
// background carry the same sensor noise. Three noise values are taken per pixel whether or not
// there is an object, 921,600 per frame, which keeps the noise sequence independent of what is
// drawn.
frame::Frame Render(const Rgb& lit, const std::optional<Object>& object,
                    const std::vector<int>& levels, Noise& noise) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    // Used as a bit mask in place of a remainder: 65,536 entries give 0xFFFF.
    const std::size_t wrap = levels.size() - 1;
    for (int y = 0; y < kHeight; ++y) {
        const bool objectRow = object && y >= object->y && y < object->y + object->height;
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* in = lit.at(x, y);
            std::array<int, 3> v{in[0], in[1], in[2]};
            if (objectRow && x >= object->x && x < object->x + object->width) {
                // Lit from above, darker towards the feet and the sides: clothing has shading.
                const double down = static_cast<double>(y - object->y) / object->height;
                const double across =
                    std::abs(static_cast<double>(x - object->x) / object->width - 0.5);
                // With a grey of 128 the top centre has shade 1.1 and becomes 141, while the
                // bottom left corner approaches 1.1 - 0.25 - 0.075 = 0.775 and becomes about 99.
                const double shade = 1.1 - 0.25 * down - 0.3 * across * across;
                for (std::size_t c = 0; c < 3; ++c) {
                    v[c] = Clip(object->colour[c] * shade);
                }
            }
            std::uint32_t packed = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                // Clamped after the noise is added, so a level of 3 with noise of -8 becomes 0; a
                // negative value would spill into the other channels when packed.
                const int value = std::clamp(v[c] + levels[noise.index() & wrap], 0, 255);
                packed |= static_cast<std::uint32_t>(value) << (8 * c);
            }
            pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] = packed;
        }
    }
    return frame::Frame(kWidth, kHeight, std::move(pixels));
}

// ---- running the detectors

// What a detector said for each frame of a sequence: a value, a still frame, or nothing.
struct Said {
    // The value counts only when the comparison is Computed; EventStarts ignores it otherwise.
    detect::Comparison comparison = detect::Comparison::NoValue;
    double value = 0.0;
};

// Time that moves only when EventStarts adds a tick, so results do not depend on how fast the
// bench runs.
class ManualTicks final : public vardeno::util::TickClock {
  public:
    std::uint32_t now() override { return now_; }
    std::uint32_t now_ = 0;
};

// The frames at which a motion event starts, with the recorder's own trigger: armed
// at once, no delay before, a hold of two seconds.
std::vector<int> EventStarts(const std::vector<Said>& said, double threshold, int minFrames) {
    // Each call replays the recorded values through a fresh trigger. The detectors therefore run
    // once per sequence, and every threshold and frame count is judged on exactly the same values.
    detect::TriggerState state;
    ManualTicks ticks;
    state.Delay_Before_Ms = 0;
    state.Delay_After_Ms = 2000;
    state.Threshold_Percent = threshold;
    state.Min_Frames = minFrames;
    detect::BTN_Start_Stop_Rec_DetectClick(state, true, ticks);
    std::vector<int> starts;
    for (std::size_t k = 0; k < said.size(); ++k) {
        // Time advances before the frame is judged and also for frames without a value, so frame k
        // is always seen at (k + 1) * 200 ms.
        ticks.now_ += kTickMs;
        switch (said[k].comparison) {
            case detect::Comparison::Computed:
                state.Change_Percent = said[k].value;
                detect::UpdateTrigger(state, ticks);
                break;
            // A uniform or learning frame has no percentage to offer, so it takes the still path
            // and leaves Change_Percent as it was. A frame with no value updates nothing, yet the
            // event count is still checked below.
            case detect::Comparison::Uniform:
            case detect::Comparison::Learning:
                detect::UpdateTriggerStill(state, ticks);
                break;
            case detect::Comparison::NoValue:
                break;
        }
        // A start is recognised by the counter moving during the call. The frame's index is
        // stored, which lets main tell starts before an object appears from those after.
        const std::int32_t before = state.Event_Count;
        detect::CountMotionEvent(state);
        if (state.Event_Count != before) {
            starts.push_back(static_cast<int>(k));
        }
    }
    return starts;
}

// The three vectors get one entry per frame and share the frame number as index.
struct Run {
    std::vector<double> offGlobal;  // regions: share of cells off the global fit
    std::vector<Said> diagonal;
    std::vector<Said> regions;
    std::int64_t lightSwitches = 0;
};

// Both detectors over one sequence of frames, each from a fresh start.
template <class Frames>
Run RunBoth(int count, Frames&& frameAt) {
    Run run;
    detect::Detector diagonal;
    detect::Detector regions;
    // minFrames stays at 1 here for every run; the Min_Frames of a setting is applied later, in
    // the trigger of EventStarts. The diagonal detector keeps its default configuration.
    regions.configure({.method = detect::Method::Regions, .minFrames = 1, .mask = {}});
    frame::Frame previous;
    for (int k = 0; k < count; ++k) {
        // Called once per frame and in ascending order, since the callers' lambdas draw from a
        // shared noise generator. Both detectors then judge the very same pixels.
        const frame::Frame current = frameAt(k);
        Said d;
        d.comparison = diagonal.compare(current, previous, d.value);
        run.diagonal.push_back(d);
        Said r;
        r.comparison = regions.compare(current, previous, r.value);
        run.regions.push_back(r);
        const auto* seen = regions.regionsSeen();
        // Before any cells are counted the share is given as 0, which avoids a division by zero.
        // With 48 of 192 cells off the fit it is 25.
        run.offGlobal.push_back(seen->cells > 0 ? 100.0 * seen->offGlobalCells / seen->cells : 0.0);
        // Frame 30 is the first one in the new light, so this number must follow kBefore in main.
        // Object sequences have only 18 frames and never reach it.
        if (std::getenv("DETECT_SCENES_DEBUG") != nullptr && k == 30) {
            std::printf("fit %.3f %.2f off %d\n", seen->gain, seen->offset, seen->offGlobalCells);
            if (const auto* cells = regions.regionsCells()) {
                for (int cy = 0; cy < 12; ++cy) {
                    for (int cx = 0; cx < 16; ++cx) {
                        std::printf("%c",
                                    (*cells)[static_cast<std::size_t>(cy * 16 + cx)] ? '#' : '.');
                    }
                    std::printf("\n");
                }
            }
        }
        // Updated only after both detectors have compared. For frame 0 the previous frame is a
        // default-constructed one.
        previous = current;
    }
    run.lightSwitches = regions.regionsSeen() ? regions.regionsSeen()->lightSwitches : 0;
    return run;
}

// One row of the results: which detector's values to replay, and the trigger's threshold in
// percent and frame count to replay them with.
struct Setting {
    const char* method;
    double threshold;
    int minFrames;
};

// The position in this list is the index s in every counter array of main, and the array sizes
// follow from its length, so a row can be added here alone.
const Setting kSettings[] = {
    {"diagonal", 5, 1}, {"diagonal", 2, 1}, {"diagonal", 1, 1}, {"regions", 0, 1},
    {"regions", 0, 2},  {"regions", 1, 1},  {"regions", 1, 2},  {"regions", 2, 1},
};
constexpr std::size_t kSettingCount = std::size(kSettings);

// Any method name other than "diagonal" selects the regions values. The reference points into the
// run, which must outlive its use.
const std::vector<Said>& SaidBy(const Run& run, const Setting& s) {
    return std::strcmp(s.method, "diagonal") == 0 ? run.diagonal : run.regions;
}

}  // namespace

// Two experiments fill the counters, then the tables are printed as Markdown. The first changes
// the light or only adds noise and counts every event as false; the second lets an object cross
// and counts whether an event starts.
int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/usr/lib/python3/dist-packages/skimage/data";
    const char* names[] = {"astronaut.png", "coffee.png", "chelsea.png", "motorcycle_left.png",
                           "rocket.jpg"};
    std::vector<Rgb> photos;
    try {
        for (const char* name : names) {
            const std::string path = folder + "/" + name;
            // The extension picks the decoder: anything not ending in .png is read as JPEG.
            photos.push_back(Scaled(path.ends_with(".png") ? ReadPng(path) : ReadJpeg(path)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "detect_scenes: %s (the photographs come with python3-skimage)\n",
                     e.what());
        return 1;
    }
    const double sigmas[] = {2.0, 6.0};
    // The order must match sigmas, since the light loop uses one index for both.
    const std::vector<int> levels[] = {NoiseLevels(sigmas[0]), NoiseLevels(sigmas[1])};

    // Light and noise: 30 frames in the first light, the change, 30 frames in the new
    // one; the noise scenes stay as they are for all 60.
    const Light lights[] = {Light::None,    Light::Gain07,       Light::Gain14,   Light::Offset30,
                            Light::Gamma08, Light::WhiteBalance, Light::Infrared, Light::Shadow,
                            Light::SunBand, Light::Dark};
    constexpr int kBefore = 30;
    constexpr int kAfter = 30;
    std::map<Light, std::array<int, kSettingCount>> falseByLight;
    std::map<Light, std::int64_t> switchesByLight;
    std::array<int, kSettingCount> falseTotal{};
    std::int64_t lightFrames = 0;
    std::int64_t lightSwitches = 0;
    // Counts on through both experiments, so each sequence has noise of its own. The 10 lights, 5
    // photographs and 2 noise strengths use seeds 1 to 100 and the objects start at 101; adding a
    // light therefore changes the noise of all object sequences.
    std::uint64_t seed = 1;
    for (const Light light : lights) {
        auto& counts = falseByLight[light];
        counts.fill(0);
        for (std::size_t p = 0; p < photos.size(); ++p) {
            // The dark scene is dark from the first frame, so like the scene without change it
            // tests noise alone. Every other light starts from the unchanged photograph.
            const Rgb first = Lit(photos[p], light == Light::Dark ? Light::Dark : Light::None);
            const Rgb second = Lit(photos[p], light);
            for (std::size_t n = 0; n < std::size(sigmas); ++n) {
                Noise noise(seed++);
                const Run run = RunBoth(kBefore + kAfter, [&](int k) {
                    return Render(k < kBefore ? first : second, std::nullopt, levels[n], noise);
                });
                if (std::getenv("DETECT_SCENES_DEBUG") != nullptr) {
                    std::printf("%s photo %zu sigma %g:", NameOf(light), p, sigmas[n]);
                    for (std::size_t k = 0; k < run.regions.size(); ++k) {
                        const Said& r = run.regions[k];
                        // Only frames that stand out are listed, as frame number, value and, in
                        // brackets, the share of cells off the global fit. Learning is shown as L,
                        // but not for frames 0 to 4.
                        if (r.comparison == detect::Comparison::Computed && r.value > 0) {
                            std::printf(" %zu:%.1f(%.0f)", k, r.value, run.offGlobal[k]);
                        } else if (r.comparison == detect::Comparison::Learning && k > 4) {
                            std::printf(" %zu:L(%.0f)", k, run.offGlobal[k]);
                        }
                    }
                    std::printf("\n");
                }
                lightFrames += kBefore + kAfter;
                lightSwitches += run.lightSwitches;
                switchesByLight[light] += run.lightSwitches;
                for (std::size_t s = 0; s < kSettingCount; ++s) {
                    const auto starts = EventStarts(SaidBy(run, kSettings[s]),
                                                    kSettings[s].threshold, kSettings[s].minFrames);
                    // No object ever appears in these sequences, so each start is a false event,
                    // including those in the first 30 frames.
                    counts[s] += static_cast<int>(starts.size());
                    falseTotal[s] += static_cast<int>(starts.size());
                }
            }
        }
    }

    // Objects: 8 still frames, then 10 frames with the object crossing; a passage is
    // seen when an event starts during those 10.
    struct Kind {
        const char* name;
        std::array<double, 3> colour;
    };
    const Kind kinds[] = {{"grey", {128, 128, 128}},
                          {"red", {170, 40, 40}},
                          {"blue", {40, 60, 150}},
                          {"dark", {35, 35, 40}}};
    const std::array<int, 2> sizes[] = {{40, 100}, {20, 50}};
    constexpr int kStill = 8;
    constexpr int kCrossing = 10;
    constexpr int kPlacements = 6;
    // One engine serves all passages in turn, so adding a size, colour or photograph moves the
    // placements of those that come after it.
    std::mt19937_64 placement(2026);
    std::map<std::string, std::array<int, kSettingCount>> seenBySize;
    std::map<std::string, std::array<int, kSettingCount>> seenByColour;
    std::map<std::string, std::array<int, kSettingCount>> missedBySizeAndColour;
    std::map<std::string, int> passagesBySize;
    std::map<std::string, int> passagesByColour;
    std::array<int, kSettingCount> earlyStarts{};
    for (const auto& size : sizes) {
        const std::string sizeName = std::to_string(size[0]) + "x" + std::to_string(size[1]);
        seenBySize[sizeName].fill(0);
        for (const Kind& kind : kinds) {
            // Creates a zeroed entry for the colour. It must not be cleared here, because the loop
            // meets each colour once per size and the counts of the first size would be lost.
            seenByColour[kind.name];
            for (const Rgb& photo : photos) {
                for (const std::vector<int>& noiseLevels : levels) {
                    for (int n = 0; n < kPlacements; ++n) {
                        // A walk mostly across, at 0.3 to 0.8 of its width per frame.
                        std::uniform_real_distribution<double> unit(0.0, 1.0);
                        // The first term tilts the path by up to 30 degrees either way; the second
                        // turns it round by 180 degrees half of the time, so objects walk both
                        // left and right.
                        const double angle = (unit(placement) - 0.5) * std::numbers::pi / 3 +
                                             (unit(placement) < 0.5 ? 0.0 : std::numbers::pi);
                        const double step = size[0] * (0.3 + 0.5 * unit(placement));
                        const double dx = std::cos(angle) * step;
                        const double dy = std::sin(angle) * step;
                        // Ten frames make nine steps. An object 40 wide moves at most 32 pixels
                        // per frame, or 288 in all, which leaves room for the whole walk inside
                        // the frame.
                        const double spanX = std::abs(dx) * (kCrossing - 1);
                        const double spanY = std::abs(dy) * (kCrossing - 1);
                        // Keeps the object fully in view from start to end. With dx at -20 the
                        // span is 180, so a 40-pixel object starts between 180 and 600 and ends
                        // between 0 and 420.
                        const double startX =
                            (dx < 0 ? spanX : 0) + unit(placement) * (kWidth - size[0] - spanX);
                        const double startY =
                            (dy < 0 ? spanY : 0) + unit(placement) * (kHeight - size[1] - spanY);
                        Noise noise(seed++);
                        const Run run = RunBoth(kStill + kCrossing, [&](int k) {
                            if (k < kStill) {
                                return Render(photo, std::nullopt, noiseLevels, noise);
                            }
                            const int t = k - kStill;
                            // Each position is computed from the start, not from the previous
                            // rounded one, so rounding errors do not add up over the walk.
                            const Object object{static_cast<int>(std::lround(startX + dx * t)),
                                                static_cast<int>(std::lround(startY + dy * t)),
                                                size[0], size[1], kind.colour};
                            return Render(photo, object, noiseLevels, noise);
                        });
                        ++passagesBySize[sizeName];
                        ++passagesByColour[kind.name];
                        for (std::size_t s = 0; s < kSettingCount; ++s) {
                            const auto starts =
                                EventStarts(SaidBy(run, kSettings[s]), kSettings[s].threshold,
                                            kSettings[s].minFrames);
                            // Only a start during the crossing counts. An event that began in the
                            // still frames and merely continues does not make the passage seen.
                            const bool seen = std::any_of(starts.begin(), starts.end(),
                                                          [](int k) { return k >= kStill; });
                            // Starts before the object appears are kept apart: they fill the last
                            // row of the last table and do not enter the false event rate.
                            earlyStarts[s] += static_cast<int>(std::count_if(
                                starts.begin(), starts.end(), [](int k) { return k < kStill; }));
                            seenBySize[sizeName][s] += seen ? 1 : 0;
                            seenByColour[kind.name][s] += seen ? 1 : 0;
                            missedBySizeAndColour[sizeName + " " + kind.name][s] += seen ? 0 : 1;
                        }
                    }
                }
            }
        }
    }

    std::printf("Scenes: %zu photographs at 640x480, sensor noise sigma 2 and 6\n", photos.size());
    std::printf("Light and noise: %lld frames (regions: %lld light switches relearned)\n",
                static_cast<long long>(lightFrames), static_cast<long long>(lightSwitches));
    // Must build the same text as the key in the object loop. A different key would make
    // operator[] insert a count of zero, and the recall would be 0 divided by 0.
    const auto sizeName = [](const std::array<int, 2>& size) {
        return std::to_string(size[0]) + "x" + std::to_string(size[1]);
    };
    std::printf("\n| method | threshold | Min_Frames |");
    for (const auto& size : sizes) {
        std::printf(" recall %s |", sizeName(size).c_str());
    }
    std::printf(" false events / 1,000 frames |\n|---|---|---|");
    // One separator per size and one for the false event column; the first three are already in
    // the text above.
    for (std::size_t k = 0; k < passagesBySize.size() + 1; ++k) {
        std::printf("---|");
    }
    std::printf("\n");
    for (std::size_t s = 0; s < kSettingCount; ++s) {
        std::printf("| %s | %g | %d |", kSettings[s].method, kSettings[s].threshold,
                    kSettings[s].minFrames);
        for (const auto& size : sizes) {
            const std::string name = sizeName(size);
            std::printf(" %.1f %% |", 100.0 * seenBySize[name][s] / passagesBySize[name]);
        }
        // Only the light and noise frames form the base, 6,000 with all five photographs, so 3
        // false events print as 0.50.
        std::printf(" %.2f |\n", 1000.0 * falseTotal[s] / static_cast<double>(lightFrames));
    }

    std::printf("\nRecall by colour (both sizes)\n\n| method | threshold | Min_Frames |");
    for (const Kind& kind : kinds) {
        std::printf(" %s |", kind.name);
    }
    std::printf("\n|---|---|---|");
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        std::printf("---|");
    }
    std::printf("\n");
    for (std::size_t s = 0; s < kSettingCount; ++s) {
        std::printf("| %s | %g | %d |", kSettings[s].method, kSettings[s].threshold,
                    kSettings[s].minFrames);
        for (const Kind& kind : kinds) {
            std::printf(" %.1f %% |",
                        100.0 * seenByColour[kind.name][s] / passagesByColour[kind.name]);
        }
        std::printf("\n");
    }

    // The 2 stands for the two noise strengths: 2 * 6 placements * 5 photographs makes 60 passages
    // for each size and colour.
    std::printf("\nMissed passages by size and colour (of %d each)\n\n| |",
                2 * kPlacements * static_cast<int>(photos.size()));
    for (const Setting& s : kSettings) {
        std::printf(" %s %g/%d |", s.method, s.threshold, s.minFrames);
    }
    std::printf("\n|---|");
    for (std::size_t k = 0; k < kSettingCount; ++k) {
        std::printf("---|");
    }
    std::printf("\n");
    // The map sorts by its text key, so rows appear alphabetically, all of 20x50 before 40x100,
    // and not in the order of the runs.
    for (const auto& [name, missed] : missedBySizeAndColour) {
        std::printf("| %s |", name.c_str());
        for (std::size_t s = 0; s < kSettingCount; ++s) {
            std::printf(" %d |", missed[s]);
        }
        std::printf("\n");
    }

    std::printf("\nFalse events by scene (%d sequences of %d frames each)\n\n| scene |",
                static_cast<int>(photos.size() * std::size(sigmas)), kBefore + kAfter);
    for (const Setting& s : kSettings) {
        std::printf(" %s %g/%d |", s.method, s.threshold, s.minFrames);
    }
    std::printf(" regions: light switches |\n|---|");
    // One more than the settings, for the closing column of light switches.
    for (std::size_t k = 0; k < kSettingCount + 1; ++k) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const Light light : lights) {
        std::printf("| %s |", NameOf(light));
        for (std::size_t s = 0; s < kSettingCount; ++s) {
            std::printf(" %d |", falseByLight[light][s]);
        }
        std::printf(" %lld |\n", static_cast<long long>(switchesByLight[light]));
    }
    // These starts come from the object sequences, for which no light switches are collected, so
    // the last cell stays empty.
    std::printf("| (events in the still frames before an object) |");
    for (std::size_t s = 0; s < kSettingCount; ++s) {
        std::printf(" %d |", earlyStarts[s]);
    }
    std::printf(" |\n");
    return 0;
}
