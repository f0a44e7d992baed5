/*
 * Chooses the platform services for the session at startup: portal-based ones under Wayland, X11
 * ones otherwise, with the same PulseAudio sources for both. prepareQtPlatform() must run before
 * the QGuiApplication is constructed, since Qt reads QT_QPA_PLATFORM then. createPlatform() comes
 * after it, because the Wayland branch asks Qt which plugin it is running on.
 */
#include "platform/platform.h"

#include <QDBusConnection>
#include <QGuiApplication>

#include "base/logging.h"
#include "platform/display_capture.h"
#include "platform/hotkeys.h"
#include "platform/linux/portal_display_capture.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/pulse_system_audio.h"
#include "platform/linux/session_kind.h"
#include "platform/linux/wayland_permissions.h"
#include "platform/linux/wayland_shortcuts.h"
#include "platform/linux/x11_display_capture.h"
#include "platform/linux/x11_window_extras.h"
#include "platform/permissions.h"

namespace korvel {

namespace {

// A plain function to pass as a callback; qEnvironmentVariable is overloaded, so its bare name
// would be ambiguous.
QString envValue(const char* name) { return qEnvironmentVariable(name); }

// Passed as a factory, so that users obtain the connection when they need it.
QDBusConnection sessionBus() { return QDBusConnection::sessionBus(); }

// The X11 calls serve XWayland and native windows alike; only the reason differs.
class WaylandWindowExtras : public X11WindowExtras {
 public:
  Result<void> setContentProtected(QWindow*, bool) override {
    return fail(QStringLiteral("no Wayland protocol excludes a window from screen capture or sharing"));
  }
};

Platform waylandPlatform() {
  // In a Wayland session Qt may still run on the xcb plugin, that is through XWayland. Display
  // geometry, stay-on-top and click-through below depend on this.
  const bool xwayland = QGuiApplication::platformName() == QLatin1String("xcb");
  Platform p;
  std::shared_ptr<DisplayCapture> geometry;
  if (xwayland) {
    // This object supplies only the display layout; the pixels come from grim or the portal.
    geometry = std::make_shared<X11DisplayCapture>();
  } else {
    geometry = std::make_shared<ScreenListGeometry>();
  }
  // wlroots desktops: grim through a pipe (xdg-desktop-portal-wlr 0.7 passes every capture
  // through the world-readable /tmp/out.png).
  const QString grim = grimForDesktop(envValue);
  p.displays = std::make_shared<PortalDisplayCapture>(geometry, sessionBus, std::chrono::seconds(20), grim);
  p.hotkeys = std::make_shared<WaylandShortcuts>(sessionBus);
  p.permissions = std::make_shared<WaylandMediaPermissions>(sessionBus);
  p.windowExtras = std::make_shared<WaylandWindowExtras>();
  p.traits.session = QStringLiteral("wayland");
  // Names the first choice only: a grim capture that fails still falls back to the portal.
  p.traits.screenCapture = grim.isEmpty() ? QStringLiteral("portal") : QStringLiteral("grim");
  // A native Wayland window cannot ask to stay on top or let clicks through.
  p.traits.stayOnTop = xwayland;
  p.traits.clickThrough = xwayland;
  logging::get("korvel_lib::window")
      ->info("[window] Wayland session: overlay on {}, screenshots {}",
             xwayland ? "XWayland" : "native Wayland (no stay-on-top, no click-through)",
             grim.isEmpty() ? "through the desktop portal" : "from grim through a pipe");
  return p;
}

}  // namespace

void prepareQtPlatform() {
  const QString plugin = qtPlatformFor(envValue);
  // An empty answer leaves the environment, and so Qt's own choice, untouched.
  if (!plugin.isEmpty()) qputenv("QT_QPA_PLATFORM", plugin.toUtf8());
}

Platform createPlatform() {
  Platform p;
  // Anything not detected as Wayland takes the X11 branch, and its traits keep their defaults.
  if (detectSession(envValue) == SessionKind::Wayland) {
    p = waylandPlatform();
  } else {
    p.displays = createDisplayCapture();
    p.hotkeys = createGlobalShortcuts();
    p.permissions = createMediaPermissions();
    p.windowExtras = std::make_shared<X11WindowExtras>();
  }
  p.systemAudio = createPulseSystemAudio();
  p.audioInput = createPulseAudioInput();
  return p;
}

}  // namespace korvel
