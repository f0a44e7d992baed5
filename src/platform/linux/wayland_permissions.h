#pragma once
// Media permissions in a Wayland session: the microphone is as open as on X11, but screenshots
// exist only through the desktop's Screenshot portal, so screen access is "the portal answers".
#include <QDBusConnection>
#include <functional>

#include "platform/linux/linux_permissions.h"

namespace korvel {

class WaylandMediaPermissions : public LinuxMediaPermissions {
 public:
  using BusFactory = std::function<QDBusConnection()>;
  explicit WaylandMediaPermissions(BusFactory bus) : bus_(std::move(bus)) {}
  bool screenCapturePreflight() override;
  bool requestScreenCapture() override { return screenCapturePreflight(); }
  QString screenCaptureHelp() const override;

 private:
  BusFactory bus_;
};

}  // namespace korvel
