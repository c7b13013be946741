#pragma once

#include <QWidget>

#include <optional>

namespace appkit {

// A window's taskbar entry on X11: _NET_WM_STATE_SKIP_TASKBAR in its _NET_WM_STATE, set on
// the window for the window manager to read when it maps it, and asked of the running
// window manager for a window already shown. Elsewhere (offscreen, Wayland) nothing changes.
class TaskbarEntry final {
public:
    // False when the platform has no X11 connection.
    static bool setSkipped(QWidget& window, bool skipped);
    // What the window's own property says; none without X11.
    static std::optional<bool> isSkipped(QWidget& window);
};

}  // namespace appkit
