#pragma once
// Keeps a top-level window off the taskbar and the pager.

class QWidget;

namespace vardeno::gui {

// On X11 sets or clears _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER.
// Window managers drop the state while a window is withdrawn, so call it before
// every show (mapped false: the property is written for the coming map) and when
// the choice changes while the window is shown (mapped true: the window manager
// is asked). Does nothing on other platforms.
void SetSkipTaskbar(QWidget& window, bool skip, bool mapped);

}  // namespace vardeno::gui
