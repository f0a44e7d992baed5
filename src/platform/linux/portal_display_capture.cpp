/*
 * Captures a display under Wayland, where a client cannot read the screen itself. capture() gets a
 * picture of the whole desktop, from grim if configured and otherwise or on failure from the
 * screenshot portal, then cuts out the wanted display and passes it to the sink. The portal
 * delivers a file, which is checked, read into memory and deleted before it is decoded. Where the
 * displays lie comes from a separate geometry object; ScreenListGeometry is one built on Qt's
 * screen list.
 */
#include "platform/linux/portal_display_capture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"

namespace korvel {

namespace {

// Words the screenshot area reads as "access missing" (its permission dialog follows).
const QString kRefused = QStringLiteral("the desktop refused display capture (screenshot portal)");
const QString kCancelled = QStringLiteral("display capture was cancelled on the desktop (screenshot portal)");

}  // namespace

Result<QString> screenshotPathFromResponse(const std::optional<PortalResponse>& response,
                                           std::chrono::milliseconds waited) {
  // No response means the wait ran out. The waited time serves only for the message: 1500 ms reads
  // as 1.5 s.
  if (!response) {
    return fail(QStringLiteral("the desktop's screenshot portal did not answer within %1 s").arg(waited.count() / 1000.0));
  }
  if (response->code == kPortalCancelled) return fail(kCancelled);
  if (response->code != kPortalSuccess) return fail(kRefused);
  const QUrl uri(response->results.value(QStringLiteral("uri")).toString());
  // A reply without a uri ends up here as well, since an empty QUrl is not valid.
  if (!uri.isValid() || !uri.isLocalFile() || uri.toLocalFile().isEmpty()) {
    return fail(QStringLiteral("the screenshot portal answered without a local file"));
  }
  return uri.toLocalFile();
}

namespace {

// Whether accounts other than the owner can reach and read the file: its mode, and every
// folder above it lets them pass.
bool othersCanRead(const QString& path, const struct stat& file) {
  // Cheapest test first: a file of mode 0600 is settled without looking at its folders.
  if ((file.st_mode & S_IROTH) == 0) return false;
  // Climbs to the root. One folder without the execute bit for others, such as a home directory of
  // mode 0700, closes the path whatever the file's own mode says.
  for (QDir dir = QFileInfo(path).absoluteDir();; ) {
    struct stat st {};
    if (::stat(QFile::encodeName(dir.path()).constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (dir.isRoot() || !dir.cdUp()) return true;
  }
}

}  // namespace

Result<QImage> takeScreenshotFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of child processes.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(QStringLiteral("the screenshot portal's file %1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  }
  QFile file;
  struct stat st {};
  // fstat() looks at the opened descriptor, so type, owner and mode are those of the file that is
  // read, even if the path is changed meanwhile. Once open() succeeds, the QFile owns the
  // descriptor and closes it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return fail(QStringLiteral("the screenshot portal's file %1 is not a regular file").arg(path));
  }
  // Another user's file is refused but left in place, unlike one that others can read.
  if (st.st_uid != ::geteuid()) {
    return fail(QStringLiteral("refused the screenshot portal's file %1: it belongs to another user (uid %2)").arg(path).arg(st.st_uid));
  }
  if (othersCanRead(path, st)) {
    file.close();
    QFile::remove(path);
    return fail(QStringLiteral("refused the screenshot portal's file %1: other users can read it (mode %2), so it was "
                               "deleted unused")
                    .arg(path)
                    .arg(st.st_mode & 07777, 3, 8, QLatin1Char('0')));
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
  // Reported only after decoding. A file that something else has already removed is no error, but
  // one still present discards the image.
  if (!removed && QFile::exists(path)) {
    return fail(QStringLiteral("the screenshot portal's file %1 could not be deleted").arg(path));
  }
  return image;
}

// Runs grim with the picture written to standard output, so no file is made. The timeout applies
// to starting and to finishing separately, so a call can take about twice as long.
Result<QImage> grabWithGrim(const QString& grim, std::chrono::milliseconds timeout) {
  QProcess process;
  process.setProgram(grim);
  process.setArguments({QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
  process.setStandardInputFile(QProcess::nullDevice());
  process.start();
  const int ms = int(timeout.count());
  if (!process.waitForStarted(ms)) return fail(QStringLiteral("grim did not start: %1").arg(process.errorString()));
  if (!process.waitForFinished(ms)) {
    process.kill();
    // A short wait lets the killed process be collected before the QProcess is destroyed.
    process.waitForFinished(1000);
    return fail(QStringLiteral("grim did not finish within %1 s").arg(timeout.count() / 1000.0));
  }
  // Both tests are needed: a crash shows in the exit status, an ordinary failure in the exit code.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return fail(QStringLiteral("grim failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
  }
  QImage image;
  if (!image.loadFromData(process.readAllStandardOutput(), "PPM")) {
    return fail(QStringLiteral("grim's output is not a PPM image"));
  }
  return image;
}

QString grimForDesktop(const std::function<QString(const char*)>& env) {
  static const QStringList wlroots{QStringLiteral("sway"), QStringLiteral("river"), QStringLiteral("hyprland"),
                                   QStringLiteral("wayfire"), QStringLiteral("labwc")};
  bool onWlroots = !env("SWAYSOCK").isEmpty();
  // The variable can list several names, so "Sway:wlroots" is lowered and split, and matches on
  // "sway".
  for (const QString& desktop : env("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    onWlroots = onWlroots || wlroots.contains(desktop);
  }
  return onWlroots ? QStandardPaths::findExecutable(QStringLiteral("grim")) : QString();
}

// Maps the display from desktop coordinates to image pixels, as the picture may be scaled. With an
// area of 3840x1080 at 0,0 and an image of 7680x2160, both factors are 2, and a 1920x1080 display
// at 1920,0 becomes 3840x2160 at 3840,0. Subtracting the area's origin handles displays at
// negative coordinates.
Result<QImage> cropToDisplay(const QImage& desktop, const QRect& desktopArea, const QRect& display) {
  if (desktop.isNull() || desktopArea.isEmpty()) return fail(QStringLiteral("the desktop image is empty"));
  const double sx = double(desktop.width()) / desktopArea.width();
  const double sy = double(desktop.height()) / desktopArea.height();
  const QRect wanted(int(std::lround((display.x() - desktopArea.x()) * sx)),
                     int(std::lround((display.y() - desktopArea.y()) * sy)), int(std::lround(display.width() * sx)),
                     int(std::lround(display.height() * sy)));
  // Rounding can reach a pixel past the edge, so the rectangle is clipped to the image.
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

// Puts the primary screen first, because a display id is an index into this list and isMain()
// takes 0 as the main one. The list is built before locking, so readers wait only for the swap.
// Ids can change meaning when screens come or go.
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
    // QRectF counts its edges as inside, so a point on the border shared by two screens returns
    // both, lower index first.
    if (QRectF(screens_[i]).contains(point)) ids.push_back(DisplayId(i));
  }
  return ids;
}

bool ScreenListGeometry::isActive(DisplayId display) {
  QMutexLocker lock(&mutex_);
  return display < screens_.size();
}

// No lock here: isActive() takes the mutex, which is not recursive.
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
                                           std::chrono::milliseconds timeout, QString grim)
    : geometry_(std::move(geometry)), bus_(std::move(bus)), timeout_(timeout), grim_(std::move(grim)) {}

bool PortalDisplayCapture::preflightAccess() {
  // With grim configured the bus is not asked at all.
  if (!grim_.isEmpty()) return true;
  return portalInterfaceVersion(bus_(), QStringLiteral("org.freedesktop.portal.Screenshot")).has_value();
}

Result<QImage> PortalDisplayCapture::portalDesktop() {
  PortalCall call{QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"), {QString()},
                  {{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}}};
  auto answered = callPortalRequest(bus_(), call, timeout_);
  // Two failures are kept apart: an error here means the request could not be made, while an empty
  // response inside a successful result means the portal stayed silent.
  if (!answered) {
    return fail(QStringLiteral("no screenshot portal for display capture (%1)").arg(answered.error()));
  }
  auto path = screenshotPathFromResponse(*answered, timeout_);
  if (!path) return path.failure();
  return takeScreenshotFile(*path);
}

Result<void> PortalDisplayCapture::capture(const QRect& rect, const FrameSink& sink) {
  // The picture covers every display: find where they all lie.
  QRect area;
  if (auto displays = geometry_->activeDisplays(64); displays) {
    for (DisplayId id : *displays) {
      if (auto b = geometry_->bounds(id)) area = area.united(*b);
    }
  }
  // Without any known layout the picture is taken to show just the requested rectangle, so the
  // crop keeps all of it.
  if (area.isEmpty()) area = rect;

  Result<QImage> desktop = fail(QStringLiteral("no capture yet"));
  if (!grim_.isEmpty()) {
    desktop = grabWithGrim(grim_, timeout_);
    if (!desktop) {
      logging::get("korvel_lib::screenshot")
          ->warn("[screenshot] {}; asking the screenshot portal instead", desktop.error().toStdString());
    }
  }
  // Also reached after a failed grim run, so the portal's wait comes on top of grim's.
  if (grim_.isEmpty() || !desktop) desktop = portalDesktop();
  if (!desktop) return desktop.failure();
  auto cropped = cropToDisplay(*desktop, area, rect);
  if (!cropped) return cropped.failure();
  const QImage frame = cropped->convertToFormat(QImage::Format_RGB32);  // B,G,R,x bytes in memory
  BgraFrame f;
  // Points into frame, which is local: the sink must copy what it wants to keep after it returns.
  f.data = frame.constBits();
  f.length = std::size_t(frame.sizeInBytes());
  f.width = std::uint32_t(frame.width());
  f.height = std::uint32_t(frame.height());
  f.bytesPerRow = std::size_t(frame.bytesPerLine());
  // The fourth byte of RGB32 carries no transparency, so the consumer must not read it as alpha.
  f.alphaIsPadding = true;
  sink(f);
  return {};
}

}  // namespace korvel
