/*
 * Builds a frameless overlay or an ordinary window around one web page and drives it through the
 * WindowHandle calls. The constructor wires view, page, channel and bridge before it loads the
 * URL, and parents them so that deleting the view frees the rest. Size and position getters report
 * physical pixels, while setInnerSize() and setPosition() take logical ones. Moves and resizes
 * flow to boundsHandler_. Closing an ordinary window takes two passes through closeEvent(), with
 * the page's answer between them.
 */
#include "app/web_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <cmath>

#include "app/app_page.h"
#include "app/bridge.h"
#include "app/page_origin.h"
#include "platform/window_extras.h"

namespace korvel {

namespace {
// Logical to physical pixels: a 1280x720 screen at s = 1.5 becomes 1920x1080.
QRect scaled(const QRect& r, double s) {
  return QRect(qRound(r.x() * s), qRound(r.y() * s), qRound(r.width() * s), qRound(r.height() * s));
}
}  // namespace

WebWindow::WebWindow(const WebWindowConfig& config, QWebEngineProfile* profile, Bridge* bridge, const QUrl& pageUrl,
                     WindowExtras* extras)
    : label_(config.label), extras_(extras) {
  setWindowTitle(config.title);
  if (config.overlay) {
    // Tool: kept off the taskbar; no frame, no shadow, always on top, never activated on show.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    // Works together with the transparent page background set below; with either one missing the
    // overlay would be opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
  }
  setMinimumSize(config.minimumSize);
  resize(config.size);

  view_ = new QWebEngineView(this);
  // Clicked web links open in the desktop's browser; nothing else leaves the app's origin.
  auto* page = new AppPage(profile, [](const QUrl& url) {
    if (auto external = externalUrl(url.toString(QUrl::FullyEncoded))) QDesktopServices::openUrl(*external);
  }, view_);
  view_->setPage(page);
  if (config.overlay) page->setBackgroundColor(Qt::transparent);
  view_->setAcceptDrops(false);  // no file drops into the page
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  page->settings()->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
  // The microphone level test uses getUserMedia: grant audio capture to the app's own origin only.
  const QUrl appOrigin = pageUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
  // The page is also the context object, so the connection, and the raw page pointer it captures,
  // end with the page.
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page, appOrigin](const QUrl& origin, QWebEnginePage::Feature feature) {
                     const bool ownOrigin = origin.scheme() == appOrigin.scheme() && origin.host() == appOrigin.host() &&
                                            origin.port() == appOrigin.port();
                     const bool audio = feature == QWebEnginePage::MediaAudioCapture;
                     // Each request gets an answer: anything but audio from the app's own scheme,
                     // host and port is denied.
                     page->setFeaturePermission(origin, feature,
                                                ownOrigin && audio ? QWebEnginePage::PermissionGrantedByUser
                                                                   : QWebEnginePage::PermissionDeniedByUser);
                   });

  if (!config.overlay) {
    askPageBeforeClose_ = true;
    // The page ran its beforeunload (and the user agreed, when it asked): now really close.
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
      pageAgreedToClose_ = true;
      // Enters closeEvent() again, which now finds the flag set and lets the close through.
      close();
    });
  }

  // The bridge may ask after the page is gone; the guarded pointer then yields an empty URL
  // instead of a dangling access.
  bridge->setPageUrl([page = QPointer<QWebEnginePage>(page)] { return page ? page->url() : QUrl(); });
  channel_ = new QWebChannel(page);
  // The bridge hangs on the channel and the channel on the page, so this window's view takes all
  // of them down.
  bridge->setParent(channel_);
  channel_->registerObject(QStringLiteral("korvel"), bridge);
  // Must come before load(), so the page's scripts find the channel when they start.
  page->setWebChannel(channel_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->load(pageUrl);

  // Centred at creation.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Uses the full screen, panels included. On a 1920x1080 screen at the origin, center() is
    // (959, 539), so an 800x600 window lands at (559, 239).
    move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
  }
}

WebWindow::~WebWindow() {
  // Pages must go before the profile; the view owns its page.
  delete view_;
}

std::optional<double> WebWindow::scaleFactor() const { return devicePixelRatioF(); }

// Measures the frame, title bar included, as outerSize() does; innerSize() leaves the frame out.
std::optional<QPoint> WebWindow::outerPosition() const {
  const double s = devicePixelRatioF();
  const QPoint p = frameGeometry().topLeft();
  return QPoint(qRound(p.x() * s), qRound(p.y() * s));
}

std::optional<QSize> WebWindow::outerSize() const {
  const double s = devicePixelRatioF();
  return QSize(qRound(frameGeometry().width() * s), qRound(frameGeometry().height() * s));
}

std::optional<QSize> WebWindow::innerSize() const {
  const double s = devicePixelRatioF();
  return QSize(qRound(width() * s), qRound(height() * s));
}

std::optional<QRect> WebWindow::currentMonitor() const {
  QScreen* s = screen();
  if (!s) return std::nullopt;
  return scaled(s->geometry(), devicePixelRatioF());
}

// Uses this window's ratio throughout, the same factor as currentMonitor() and outerPosition().
std::optional<std::vector<QRect>> WebWindow::monitors() const {
  const auto screens = QGuiApplication::screens();
  if (screens.isEmpty()) return std::nullopt;
  std::vector<QRect> out;
  for (QScreen* s : screens) out.push_back(scaled(s->geometry(), devicePixelRatioF()));
  return out;
}

Result<void> WebWindow::setInnerSize(double width, double height) {
  // Width rounds to nearest, height rounds up so that a fractional content height is not cut off.
  // setInnerSize(300, 80.2) gives 300x81 logical, which innerSize() reports as 450x122 at a ratio
  // of 1.5.
  resize(static_cast<int>(std::lround(width)), static_cast<int>(std::ceil(height)));
  return {};
}

Result<void> WebWindow::setPosition(double x, double y) {
  move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
  return {};
}

Result<void> WebWindow::center() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return fail(QStringLiteral("no screen to centre on"));
  const QRect area = s->availableGeometry();
  // Centres the frame rather than the content, within the area that panels leave free.
  move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  return {};
}

Result<void> WebWindow::show() {
  // Bring it back from wherever it went: minimised, or unmapped behind Qt's back (then Qt
  // still thinks it is visible and a plain show() would do nothing).
  if (isVisible() && windowHandle() && !windowHandle()->isExposed()) QWidget::hide();
  // Clears just the minimised bit, so a maximised window comes back maximised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  QWidget::show();
  raise();
  return {};
}

Result<void> WebWindow::hide() {
  QWidget::hide();
  return {};
}

Result<void> WebWindow::setFocus() { return extras_->activate(windowHandle()); }

Result<void> WebWindow::setContentProtected(bool enabled) {
  return extras_->setContentProtected(windowHandle(), enabled);
}

Result<void> WebWindow::setIgnoreMouseEvents(bool ignore) { return extras_->setClickThrough(windowHandle(), ignore); }

Result<void> WebWindow::startSystemMove() { return extras_->startSystemMove(windowHandle()); }

Result<void> WebWindow::startSystemResize(Qt::Edges edges) {
  // Null until Qt has created the native window.
  QWindow* handle = windowHandle();
  if (!handle) return fail(QStringLiteral("the window has no native handle yet"));
  if (!handle->startSystemResize(edges)) return fail(QStringLiteral("the window manager did not start the resize"));
  return {};
}

void WebWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // An empty second argument means the size did not change; resizeEvent() does the reverse.
  if (boundsHandler_) boundsHandler_(outerPosition(), std::nullopt);
}

void WebWindow::closeEvent(QCloseEvent* event) {
  // First pass: keep the window open and ask the page. Its agreement arrives as
  // windowCloseRequested, which sets the flag and closes again; if the user declines, nothing more
  // happens.
  if (askPageBeforeClose_ && !pageAgreedToClose_) {
    event->ignore();
    view_->page()->triggerAction(QWebEnginePage::RequestClose);
    return;
  }
  // Consent holds for one close. A window that is shown again later has to ask its page anew.
  pageAgreedToClose_ = false;
  QWidget::closeEvent(event);
}

void WebWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (boundsHandler_) boundsHandler_(std::nullopt, innerSize());
}

}  // namespace korvel
