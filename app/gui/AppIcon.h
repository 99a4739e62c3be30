#pragma once
// The program's artwork: the icon, rendered from the SVG that is also installed
// as the desktop's icon, its states for the notification area, and the two
// 24 x 24 glyphs drawn in code.

#include <QIcon>

#include "app/Health.h"

namespace vardeno::gui {

QIcon AppIcon();
// The icon as the notification area shows the recorder: the dot grey while idle,
// amber while waiting for motion, red while recording; a warning mark over it
// while something fails.
QIcon TrayIcon(app::Activity activity, bool warning);
// A film reel; with a green play triangle for the continuous recording button.
QIcon ReelGlyph(bool withPlay);

}  // namespace vardeno::gui
