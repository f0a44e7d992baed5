/*
 * Counts screen access as available when the Screenshot portal reports an interface version,
 * whatever its number. No screenshot is tried, so a refusal by the desktop is not noticed here;
 * the help text covers both causes.
 */
#include "platform/linux/wayland_permissions.h"

#include "platform/linux/portal_request.h"

namespace korvel {

bool WaylandMediaPermissions::screenCapturePreflight() {
  return portalInterfaceVersion(bus_(), QStringLiteral("org.freedesktop.portal.Screenshot")).has_value();
}

QString WaylandMediaPermissions::screenCaptureHelp() const {
  return QStringLiteral(
      "On Wayland, Korvel takes screenshots through the desktop's screenshot portal. Install xdg-desktop-portal "
      "with your desktop's backend (xdg-desktop-portal-gnome, -kde or -wlr), allow Korvel to take screenshots "
      "when the desktop asks (GNOME: Settings → Privacy → Screenshots), then try again.");
}

}  // namespace korvel
