/*
 * Asks fontconfig for a bold, scalable font of the stamp's family and returns its file path. A
 * failed step or a match of another family gives nothing.
 */
#include "picture/StampFont.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string_view>

namespace vardeno::picture {
namespace {

// Lets every return path below release its patterns.
struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

}  // namespace

std::optional<std::string> FindStampFont() {
    // The library's own configuration stays loaded for the process: fontconfig
    // keeps it as its default, and Qt's font database shares it.
    if (FcInit() == FcFalse) {
        return std::nullopt;
    }
    const Pattern pattern(FcPatternCreate());
    if (!pattern) {
        return std::nullopt;
    }
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(kStampFamily));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // Both substitutions complete the pattern and must come before FcFontMatch, which expects them
    // done.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match) {
        return std::nullopt;
    }
    // Both strings belong to `match`, so the path is copied into a std::string before the pattern
    // goes.
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    // FcFontMatch offers the nearest font, whatever its family, so the name is compared, and only
    // once both lookups have succeeded.
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        std::string_view(reinterpret_cast<const char*>(family)) != kStampFamily) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(file));
}

}  // namespace vardeno::picture
