/*
 * Adds or removes the skip-taskbar state of an X11 window and reads it back. setSkipped rewrites
 * the window's property and, for a visible window, also sends the window manager a request. Both
 * public methods go through the same helpers for the connection, the atoms and the current list,
 * and give up early when there is no X11 connection.
 */
#include "appkit/TaskbarEntry.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace appkit {

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE here means that the request
    // itself failed. Replies are allocated with malloc, hence std::free as the deleter.
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                        &std::free);
    if (!reply) return XCB_ATOM_NONE;
    return reply->atom;
}

std::vector<xcb_atom_t> states(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netWmState) {
    // The limit counts 32-bit units, so up to 64 atoms are read.
    const auto cookie = xcb_get_property(c, 0, window, netWmState, XCB_ATOM_ATOM, 0, 64);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                         &std::free);
    // A window without the property answers with format 0, which gives an empty list.
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes are 3 atoms.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

}  // namespace

bool TaskbarEntry::setSkipped(QWidget& window, bool skipped) {
    auto* c = connection();
    if (!c) return false;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (netWmState == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return false;
    // The write below replaces the whole property, so the other states are read first and written
    // back. Erasing before adding keeps the atom from appearing twice.
    auto list = states(c, id, netWmState);
    std::erase(list, skip);
    if (skipped) list.push_back(skip);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(list.size()), list.data());
    // A shown window's state belongs to the window manager, which takes the change by message.
    if (window.isVisible()) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = netWmState;
        // In this message 1 adds the state and 0 removes it.
        event.data.data32[0] = skipped ? 1 : 0;
        event.data.data32[1] = skip;
        event.data.data32[3] = 1;
        // The request goes to the root window with the substructure masks, because that is where a
        // window manager listens. The first screen's root is used.
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
    // xcb buffers requests; without the flush the change could wait until something else sends the
    // buffer.
    xcb_flush(c);
    return true;
}

std::optional<bool> TaskbarEntry::isSkipped(QWidget& window) {
    auto* c = connection();
    if (!c) return std::nullopt;
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const auto list = states(c, static_cast<xcb_window_t>(window.winId()), netWmState);
    return std::ranges::find(list, skip) != list.end();
}

}  // namespace appkit
