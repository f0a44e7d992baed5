#pragma once
// Scripted displays for tests of the display choice and the capture pipeline: each display
// has a rectangle, flags and a BGRA frame; failures and the pointer are set by the test.
#include <QMutex>
#include <map>

#include "platform/display_capture.h"

namespace korvel {

class FakeDisplayCapture : public DisplayCapture {
 public:
  struct Display {
    DisplayId id = 0;
    QRect rect;
    bool active = true;
    bool main = false;
    // Frame returned when this display's rectangle is captured.
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bytesPerRow = 0;
  };

  // A display whose frame is width x height pixels of one BGRA colour.
  static Display solid(DisplayId id, QRect rect, std::uint32_t width, std::uint32_t height, std::uint32_t bgraPixel,
                       bool main = false);

  bool preflightAccess() override;
  Result<std::vector<DisplayId>> activeDisplays(std::size_t maxCount) override;
  Result<std::vector<DisplayId>> displaysWithPoint(QPointF point, std::size_t maxCount) override;
  bool isActive(DisplayId display) override;
  bool isMain(DisplayId display) override;
  std::optional<QRect> bounds(DisplayId display) override;
  std::optional<QPointF> pointerPosition() override;
  Result<void> capture(const QRect& rect, const FrameSink& sink) override;

  // Script (set before use; guarded so capture threads may read concurrently).
  void setDisplays(std::vector<Display> displays);
  void setPointer(std::optional<QPointF> pointer);
  void setAccess(bool granted);
  void setListError(std::optional<QString> error);
  void setPointError(std::optional<QString> error);
  void setCaptureError(std::optional<QString> error);
  // Every display as the active list (the order the list reports), including inactive ones
  // when listInactive is set (so tests can make the point query hit an inactive display).
  void setListInactive(bool list);

  std::vector<QRect> capturedRects() const;
  int captureCount() const;

 private:
  mutable QMutex mutex_;
  std::vector<Display> displays_;
  std::optional<QPointF> pointer_;
  bool access_ = true;
  bool listInactive_ = false;
  std::optional<QString> listError_, pointError_, captureError_;
  std::vector<QRect> captured_;
};

}  // namespace korvel
