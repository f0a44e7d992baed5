#pragma once
// Which desktop session the program runs in, and the Qt platform plugin that follows from it.
// Pure over the environment given, so tests pass their own.
#include <QString>
#include <functional>

namespace korvel {

enum class SessionKind { X11, Wayland };

using EnvLookup = std::function<QString(const char* name)>;

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says "wayland"; X11 otherwise.
SessionKind detectSession(const EnvLookup& env);

// The Qt platform plugin for the overlay, or empty to leave Qt's choice (and the user's
// QT_QPA_PLATFORM) alone. In a Wayland session with XWayland the overlay runs as an X11 client:
// there Qt's stay-on-top and click-through flags reach the window manager, which they cannot
// for a native Wayland window (no Qt 6 layer-shell in Debian 12).
QString qtPlatformFor(const EnvLookup& env);

}  // namespace korvel
