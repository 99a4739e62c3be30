/*
 * Adds or removes the skip-taskbar and skip-pager states of an X11 window. A mapped window's
 * manager is asked by message, and in either case the window's _NET_WM_STATE property is
 * rewritten. The requests go through Qt's own X connection and are flushed at the end. On another
 * Qt platform, or when built without XCB, the call does nothing.
 */
#include "Taskbar.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef VARDENO_HAVE_XCB
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#endif

namespace vardeno::gui {

#ifdef VARDENO_HAVE_XCB
namespace {

// xcb hands out replies allocated with malloc, which delete must not release.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 0 lets the server create a missing atom, so XCB_ATOM_NONE means that the request failed,
    // not that the window manager lacks the state.
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
        xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace
#endif

void SetSkipTaskbar(QWidget& window, bool skip, bool mapped) {
#ifdef VARDENO_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* c = x11->connection();
    // winId creates the native window if there is none yet, so this also works before the first
    // show.
    const auto win = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 2> wanted{Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           Atom(c, "_NET_WM_STATE_SKIP_PAGER")};
    if (state == XCB_ATOM_NONE || wanted[0] == XCB_ATOM_NONE || wanted[1] == XCB_ATOM_NONE) {
        return;
    }

    if (mapped) {
        // A mapped window's state belongs to the window manager: ask it (EWMH).
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = win;
        message.type = state;
        message.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        message.data.data32[1] = wanted[0];
        // One message can change two states, so both atoms travel together.
        message.data.data32[2] = wanted[1];
        message.data.data32[3] = 1;  // from a normal application
        // The message goes to the root window, where the window manager listens; its window field
        // says which window is meant.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }

    // Qt merges the property's present atoms into the state it writes when it maps
    // the window, so writing it here survives the next show.
    std::vector<xcb_atom_t> atoms;
    const auto cookie = xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(
        xcb_get_property_reply(c, cookie, nullptr));
    // A property that was never set comes back with format 0, and the list then starts empty.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The length is in bytes and an atom takes 4, so 12 bytes are 3 atoms.
        atoms.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }
    // The property is replaced as a whole below, so the other states read from it have to stay in
    // the list. Adding an atom only when it is absent keeps repeated calls from piling up
    // duplicates.
    for (const xcb_atom_t atom : wanted) {
        const auto at = std::find(atoms.begin(), atoms.end(), atom);
        if (skip && at == atoms.end()) {
            atoms.push_back(atom);
        } else if (!skip && at != atoms.end()) {
            atoms.erase(at);
        }
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    // xcb only buffers requests; without the flush they could wait there until something else
    // sends them.
    xcb_flush(c);
#else
    (void)window;
    (void)skip;
    (void)mapped;
#endif
}

}  // namespace vardeno::gui
