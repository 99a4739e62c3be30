#pragma once
// The program's artwork, drawn in code: the icon and the two 24 x 24 glyphs.

#include <QIcon>

namespace vardeno::gui {

QIcon AppIcon();
// A film reel; with a green play triangle for the continuous recording button.
QIcon ReelGlyph(bool withPlay);

}  // namespace vardeno::gui
