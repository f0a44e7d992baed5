/*
 * Works out the session from environment variables and maps it to a Qt platform: with
 * WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the answer is xcb, without DISPLAY it is empty.
 */
#include "platform/linux/session_kind.h"

namespace korvel {

SessionKind detectSession(const EnvLookup& env) {
  if (!env("WAYLAND_DISPLAY").isEmpty()) return SessionKind::Wayland;
  if (env("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0) return SessionKind::Wayland;
  return SessionKind::X11;
}

QString qtPlatformFor(const EnvLookup& env) {
  if (!env("QT_QPA_PLATFORM").isEmpty()) return {};
  if (detectSession(env) != SessionKind::Wayland) return {};
  return env("DISPLAY").isEmpty() ? QString() : QStringLiteral("xcb");
}

}  // namespace korvel
