#pragma once
// Display capture on X11: RandR 1.5 monitors are the displays (the primary monitor is the
// main one; without RandR the whole root window is one display), the pointer comes from
// the root window, and frames are read from the root window with MIT-SHM (one shared
// segment kept between captures) or with plain GetImage when SHM is unavailable.
#include <QMutex>
#include <memory>

#include "platform/display_capture.h"

struct xcb_connection_t;

namespace korvel {

class X11DisplayCapture : public DisplayCapture {
 public:
  // Connects to displayName (nullptr: $DISPLAY). A failed connection is not fatal: every
  // operation then reports the failure.
  explicit X11DisplayCapture(const char* displayName = nullptr);
  ~X11DisplayCapture() override;

  bool connected() const { return conn_ != nullptr; }
  // For tests: force the GetImage path even when SHM works.
  void setUseShm(bool use);
  bool usesShm() const;

  bool preflightAccess() override;
  Result<std::vector<DisplayId>> activeDisplays(std::size_t maxCount) override;
  Result<std::vector<DisplayId>> displaysWithPoint(QPointF point, std::size_t maxCount) override;
  bool isActive(DisplayId display) override;
  bool isMain(DisplayId display) override;
  std::optional<QRect> bounds(DisplayId display) override;
  std::optional<QPointF> pointerPosition() override;
  Result<void> capture(const QRect& rect, const FrameSink& sink) override;

 private:
  struct Monitor {
    DisplayId id;
    QRect rect;
    bool primary;
  };
  Result<std::vector<Monitor>> monitorsLocked();
  std::optional<Monitor> findLocked(DisplayId display);
  Result<void> captureShmLocked(const QRect& rect, const FrameSink& sink);
  Result<void> captureGetImageLocked(const QRect& rect, const FrameSink& sink);
  Result<int> pixelLayoutLocked(std::uint8_t depth);  // bits per pixel and scanline pad check
  void releaseShmLocked();

  mutable QMutex mutex_;
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t root_ = 0;
  bool randrMonitors_ = false;
  bool shmAvailable_ = false;
  bool useShm_ = true;
  std::uint32_t shmSeg_ = 0;
  int shmId_ = -1;
  std::uint8_t* shmAddr_ = nullptr;
  std::size_t shmSize_ = 0;
};

}  // namespace korvel
