/*
 * Answers display queries and captures from a scripted list of displays instead of a real screen.
 * The setters replace one piece of the script each, and the queries and capture() read it back, or
 * return the scripted error when one is set. One mutex guards script and capture record alike, so
 * tests can change the script while other threads capture.
 */
#include "platform/fake/fake_display_capture.h"

namespace korvel {

// Fills the frame from the top byte of bgraPixel down, so 0x112233FF is stored as the bytes 11 22
// 33 FF: blue, green, red, alpha. Rows carry no padding.
FakeDisplayCapture::Display FakeDisplayCapture::solid(DisplayId id, QRect rect, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t bgraPixel, bool main) {
  Display d;
  d.id = id;
  d.rect = rect;
  d.main = main;
  d.width = width;
  d.height = height;
  // Widened before multiplying, so a large width cannot wrap in 32 bits.
  d.bytesPerRow = std::size_t(width) * 4;
  d.bgra.resize(d.bytesPerRow * height);
  for (std::size_t i = 0; i < d.bgra.size(); i += 4) {
    for (int c = 0; c < 4; ++c) d.bgra[i + c] = std::uint8_t(bgraPixel >> (8 * (3 - c)));
  }
  return d;
}

bool FakeDisplayCapture::preflightAccess() {
  QMutexLocker lock(&mutex_);
  return access_;
}

Result<std::vector<DisplayId>> FakeDisplayCapture::activeDisplays(std::size_t maxCount) {
  QMutexLocker lock(&mutex_);
  if (listError_) return fail(*listError_);
  std::vector<DisplayId> ids;
  for (const Display& d : displays_) {
    // The limit counts only displays that pass the filter, so skipped inactive ones use up no
    // room.
    if ((d.active || listInactive_) && ids.size() < maxCount) ids.push_back(d.id);
  }
  return ids;
}

Result<std::vector<DisplayId>> FakeDisplayCapture::displaysWithPoint(QPointF point, std::size_t maxCount) {
  QMutexLocker lock(&mutex_);
  if (pointError_) return fail(*pointError_);
  std::vector<DisplayId> ids;
  for (const Display& d : displays_) {
    const QRect& r = d.rect;
    // Right and bottom edges are exclusive: with x 0 and width 100, 99.5 is inside and 100 belongs
    // to the neighbour. The active flag is not consulted, so an inactive display can be hit.
    if (point.x() >= r.x() && point.x() < r.x() + r.width() && point.y() >= r.y() && point.y() < r.y() + r.height() &&
        ids.size() < maxCount) {
      ids.push_back(d.id);
    }
  }
  return ids;
}

bool FakeDisplayCapture::isActive(DisplayId display) {
  QMutexLocker lock(&mutex_);
  for (const Display& d : displays_) {
    if (d.id == display) return d.active;
  }
  return false;
}

bool FakeDisplayCapture::isMain(DisplayId display) {
  QMutexLocker lock(&mutex_);
  for (const Display& d : displays_) {
    if (d.id == display) return d.main;
  }
  return false;
}

std::optional<QRect> FakeDisplayCapture::bounds(DisplayId display) {
  QMutexLocker lock(&mutex_);
  for (const Display& d : displays_) {
    if (d.id == display) return d.rect;
  }
  return std::nullopt;
}

std::optional<QPointF> FakeDisplayCapture::pointerPosition() {
  QMutexLocker lock(&mutex_);
  return pointer_;
}

Result<void> FakeDisplayCapture::capture(const QRect& rect, const FrameSink& sink) {
  QMutexLocker lock(&mutex_);
  // Recorded before the error check, so failed attempts count in captureCount() too.
  captured_.push_back(rect);
  if (captureError_) return fail(*captureError_);
  for (const Display& d : displays_) {
    // Only an exact match of the whole rectangle yields a frame; a part of a display fails as an
    // unknown one does.
    if (d.rect == rect) {
      // The sink runs with the mutex held: the pixels cannot be replaced while it reads them, but
      // it must not call back into this object, as the mutex is not recursive.
      sink(BgraFrame{d.bgra.data(), d.bgra.size(), d.width, d.height, d.bytesPerRow, false});
      return {};
    }
  }
  return fail(QStringLiteral("Failed to copy data"));
}

void FakeDisplayCapture::setDisplays(std::vector<Display> displays) {
  QMutexLocker lock(&mutex_);
  displays_ = std::move(displays);
}
void FakeDisplayCapture::setPointer(std::optional<QPointF> pointer) {
  QMutexLocker lock(&mutex_);
  pointer_ = pointer;
}
void FakeDisplayCapture::setAccess(bool granted) {
  QMutexLocker lock(&mutex_);
  access_ = granted;
}
// Passing nullopt clears the error, and the list works again; the other two error setters behave
// alike.
void FakeDisplayCapture::setListError(std::optional<QString> error) {
  QMutexLocker lock(&mutex_);
  listError_ = std::move(error);
}
void FakeDisplayCapture::setPointError(std::optional<QString> error) {
  QMutexLocker lock(&mutex_);
  pointError_ = std::move(error);
}
void FakeDisplayCapture::setCaptureError(std::optional<QString> error) {
  QMutexLocker lock(&mutex_);
  captureError_ = std::move(error);
}
void FakeDisplayCapture::setListInactive(bool list) {
  QMutexLocker lock(&mutex_);
  listInactive_ = list;
}
std::vector<QRect> FakeDisplayCapture::capturedRects() const {
  QMutexLocker lock(&mutex_);
  return captured_;
}
int FakeDisplayCapture::captureCount() const {
  QMutexLocker lock(&mutex_);
  return int(captured_.size());
}

}  // namespace korvel
