#pragma once
// Display capture in a Wayland session: no client may read the screen there, so frames come
// from the desktop's Screenshot portal (org.freedesktop.portal.Screenshot, non-interactive).
// The portal answers with a PNG file of the whole desktop, which is read and deleted at once
// (it holds the user's screen), then cropped to the display asked for. Displays and the pointer
// come from a geometry source: XWayland's RandR monitors when the app runs there, else Qt's
// screen list.
#include <QDBusConnection>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/display_capture.h"
#include "platform/linux/portal_request.h"

namespace korvel {

// What the Response of a Screenshot request means. Success gives the local path of the file;
// a cancel, a refusal and a missing answer are errors (the first two name "display capture",
// which the screenshot area treats as missing access).
Result<QString> screenshotPathFromResponse(const std::optional<PortalResponse>& response,
                                           std::chrono::milliseconds waited);

// Reads the portal's file and deletes it before anything else can fail; then decodes it. A
// file of another user, or one other users can read (its mode and every folder above it let
// them: xdg-desktop-portal-wlr writes /tmp/out.png 0644), is refused: its screen has been open
// to them. Refused files of this user are deleted unread.
Result<QImage> takeScreenshotFile(const QString& path);

// The whole desktop from grim (wlroots' screencopy) as PPM on its standard output: the screen
// never lands in a file.
Result<QImage> grabWithGrim(const QString& grim, std::chrono::milliseconds timeout);

// grim's path on a wlroots desktop (sway, river, Hyprland, Wayfire, labwc) where it is
// installed; empty elsewhere. env reads the environment.
QString grimForDesktop(const std::function<QString(const char*)>& env);

// The part of a whole-desktop image that shows display. desktopArea is the union of all
// displays in the same coordinates; the image may be larger than it (a scaled desktop):
// the crop scales with it.
Result<QImage> cropToDisplay(const QImage& desktop, const QRect& desktopArea, const QRect& display);

// Qt's screen list as displays (main thread snapshot, refreshed when screens change). No
// pointer position: a native Wayland client cannot read it.
class ScreenListGeometry : public DisplayCapture {
 public:
  ScreenListGeometry();  // main thread
  bool preflightAccess() override { return true; }
  Result<std::vector<DisplayId>> activeDisplays(std::size_t maxCount) override;
  Result<std::vector<DisplayId>> displaysWithPoint(QPointF point, std::size_t maxCount) override;
  bool isActive(DisplayId display) override;
  bool isMain(DisplayId display) override;
  std::optional<QRect> bounds(DisplayId display) override;
  std::optional<QPointF> pointerPosition() override { return std::nullopt; }
  Result<void> capture(const QRect&, const FrameSink&) override;

 private:
  void refresh();
  mutable QMutex mutex_;
  std::vector<QRect> screens_;  // index = display id; the first is the primary screen
};

class PortalDisplayCapture : public DisplayCapture {
 public:
  using BusFactory = std::function<QDBusConnection()>;
  // grim: when set, captures come from grim through a pipe and the portal is the fallback.
  PortalDisplayCapture(std::shared_ptr<DisplayCapture> geometry, BusFactory bus,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20), QString grim = {});

  // grim is there, or the Screenshot portal answers (its version property can be read).
  bool preflightAccess() override;
  Result<std::vector<DisplayId>> activeDisplays(std::size_t maxCount) override { return geometry_->activeDisplays(maxCount); }
  Result<std::vector<DisplayId>> displaysWithPoint(QPointF point, std::size_t maxCount) override {
    return geometry_->displaysWithPoint(point, maxCount);
  }
  bool isActive(DisplayId display) override { return geometry_->isActive(display); }
  bool isMain(DisplayId display) override { return geometry_->isMain(display); }
  std::optional<QRect> bounds(DisplayId display) override { return geometry_->bounds(display); }
  std::optional<QPointF> pointerPosition() override { return geometry_->pointerPosition(); }
  Result<void> capture(const QRect& rect, const FrameSink& sink) override;

 private:
  Result<QImage> portalDesktop();
  std::shared_ptr<DisplayCapture> geometry_;
  BusFactory bus_;
  std::chrono::milliseconds timeout_;
  QString grim_;
};

}  // namespace korvel
