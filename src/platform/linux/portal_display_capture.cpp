#include "platform/linux/portal_display_capture.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QUrl>

namespace korvel {

namespace {

// Words the screenshot area reads as "access missing" (its permission dialog follows).
const QString kRefused = QStringLiteral("the desktop refused display capture (screenshot portal)");
const QString kCancelled = QStringLiteral("display capture was cancelled on the desktop (screenshot portal)");

}  // namespace

Result<QString> screenshotPathFromResponse(const std::optional<PortalResponse>& response,
                                           std::chrono::milliseconds waited) {
  if (!response) {
    return fail(QStringLiteral("the desktop's screenshot portal did not answer within %1 s").arg(waited.count() / 1000.0));
  }
  if (response->code == kPortalCancelled) return fail(kCancelled);
  if (response->code != kPortalSuccess) return fail(kRefused);
  const QUrl uri(response->results.value(QStringLiteral("uri")).toString());
  if (!uri.isValid() || !uri.isLocalFile() || uri.toLocalFile().isEmpty()) {
    return fail(QStringLiteral("the screenshot portal answered without a local file"));
  }
  return uri.toLocalFile();
}

Result<QImage> takeScreenshotFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return fail(QStringLiteral("the screenshot portal's file %1 cannot be read: %2").arg(path, file.errorString()));
  }
  QByteArray bytes = file.readAll();
  file.close();
  // Gone before decoding: a bad file must not stay behind with the user's screen in it.
  const bool removed = QFile::remove(path);
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull()) {
    return fail(QStringLiteral("the screenshot portal's file is not an image: %1").arg(reader.errorString()));
  }
  if (!removed && QFile::exists(path)) {
    return fail(QStringLiteral("the screenshot portal's file %1 could not be deleted").arg(path));
  }
  return image;
}

Result<QImage> cropToDisplay(const QImage& desktop, const QRect& desktopArea, const QRect& display) {
  if (desktop.isNull() || desktopArea.isEmpty()) return fail(QStringLiteral("the desktop image is empty"));
  const double sx = double(desktop.width()) / desktopArea.width();
  const double sy = double(desktop.height()) / desktopArea.height();
  const QRect wanted(int(std::lround((display.x() - desktopArea.x()) * sx)),
                     int(std::lround((display.y() - desktopArea.y()) * sy)), int(std::lround(display.width() * sx)),
                     int(std::lround(display.height() * sy)));
  const QRect part = wanted.intersected(desktop.rect());
  if (part.isEmpty()) return fail(QStringLiteral("the display lies outside the desktop image"));
  return desktop.copy(part);
}

// --- Qt's screen list ------------------------------------------------------------------

ScreenListGeometry::ScreenListGeometry() {
  refresh();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    auto again = [this] { refresh(); };
    QObject::connect(app, &QGuiApplication::screenAdded, app, again);
    QObject::connect(app, &QGuiApplication::screenRemoved, app, again);
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, again);
  }
}

void ScreenListGeometry::refresh() {
  std::vector<QRect> screens;
  if (QGuiApplication::instance()) {
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->geometry());
    for (QScreen* s : QGuiApplication::screens()) {
      if (s != QGuiApplication::primaryScreen()) screens.push_back(s->geometry());
    }
  }
  QMutexLocker lock(&mutex_);
  screens_ = std::move(screens);
}

Result<std::vector<DisplayId>> ScreenListGeometry::activeDisplays(std::size_t maxCount) {
  QMutexLocker lock(&mutex_);
  std::vector<DisplayId> ids;
  for (std::size_t i = 0; i < screens_.size() && ids.size() < maxCount; ++i) ids.push_back(DisplayId(i));
  return ids;
}

Result<std::vector<DisplayId>> ScreenListGeometry::displaysWithPoint(QPointF point, std::size_t maxCount) {
  QMutexLocker lock(&mutex_);
  std::vector<DisplayId> ids;
  for (std::size_t i = 0; i < screens_.size() && ids.size() < maxCount; ++i) {
    if (QRectF(screens_[i]).contains(point)) ids.push_back(DisplayId(i));
  }
  return ids;
}

bool ScreenListGeometry::isActive(DisplayId display) {
  QMutexLocker lock(&mutex_);
  return display < screens_.size();
}

bool ScreenListGeometry::isMain(DisplayId display) { return display == 0 && isActive(display); }

std::optional<QRect> ScreenListGeometry::bounds(DisplayId display) {
  QMutexLocker lock(&mutex_);
  if (display >= screens_.size()) return std::nullopt;
  return screens_[display];
}

Result<void> ScreenListGeometry::capture(const QRect&, const FrameSink&) {
  return fail(QStringLiteral("a Wayland client cannot read the screen itself"));
}

// --- the portal ------------------------------------------------------------------------

PortalDisplayCapture::PortalDisplayCapture(std::shared_ptr<DisplayCapture> geometry, BusFactory bus,
                                           std::chrono::milliseconds timeout)
    : geometry_(std::move(geometry)), bus_(std::move(bus)), timeout_(timeout) {}

bool PortalDisplayCapture::preflightAccess() {
  return portalInterfaceVersion(bus_(), QStringLiteral("org.freedesktop.portal.Screenshot")).has_value();
}

Result<void> PortalDisplayCapture::capture(const QRect& rect, const FrameSink& sink) {
  // The portal's picture covers every display: find where they all lie.
  QRect area;
  if (auto displays = geometry_->activeDisplays(64); displays) {
    for (DisplayId id : *displays) {
      if (auto b = geometry_->bounds(id)) area = area.united(*b);
    }
  }
  if (area.isEmpty()) area = rect;

  PortalCall call{QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"), {QString()},
                  {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}}};
  auto answered = callPortalRequest(bus_(), call, timeout_);
  if (!answered) {
    return fail(QStringLiteral("no screenshot portal for display capture (%1)").arg(answered.error()));
  }
  auto path = screenshotPathFromResponse(*answered, timeout_);
  if (!path) return fail(path.error());
  auto desktop = takeScreenshotFile(*path);
  if (!desktop) return fail(desktop.error());
  auto cropped = cropToDisplay(*desktop, area, rect);
  if (!cropped) return fail(cropped.error());
  const QImage frame = cropped->convertToFormat(QImage::Format_RGB32);  // B,G,R,x bytes in memory
  BgraFrame f;
  f.data = frame.constBits();
  f.length = std::size_t(frame.sizeInBytes());
  f.width = std::uint32_t(frame.width());
  f.height = std::uint32_t(frame.height());
  f.bytesPerRow = std::size_t(frame.bytesPerLine());
  f.alphaIsPadding = true;
  sink(f);
  return {};
}

}  // namespace korvel
