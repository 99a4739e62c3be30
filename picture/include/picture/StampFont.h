#pragma once
// The font the time stamp is drawn with, found through fontconfig.

#include <optional>
#include <string>

namespace vardeno::picture {

// The family asked for (Debian's fonts-dejavu-core); its digits are all one width,
// so a running stamp does not shift.
inline constexpr const char* kStampFamily = "DejaVu Sans Mono";

// The font file of kStampFamily in bold; nothing when fontconfig has no font of
// that family (it would offer another family, which is not taken).
std::optional<std::string> FindStampFont();

}  // namespace vardeno::picture
