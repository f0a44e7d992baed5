#pragma once
// A shell window showing the page: the transparent overlay ("main") or an ordinary window
// ("workspace"). Each has its own QWebChannel and Bridge.
#include <QWidget>
#include <functional>

#include "window/window_handle.h"
#include "window/window_shell.h"

class QWebEngineView;
class QWebEngineProfile;
class QWebChannel;

namespace korvel {

class Bridge;
class WindowExtras;

class WebWindow : public QWidget, public WindowHandle {
  Q_OBJECT
 public:
  WebWindow(const WebWindowConfig& config, QWebEngineProfile* profile, Bridge* bridge, const QUrl& pageUrl,
            WindowExtras* extras);
  ~WebWindow() override;

  // Called on every move (position) and resize (size), physical values.
  using BoundsHandler = std::function<void(std::optional<QPoint>, std::optional<QSize>)>;
  void setBoundsHandler(BoundsHandler handler) { boundsHandler_ = std::move(handler); }

  QWebEngineView* view() const { return view_; }

  // WindowHandle
  QString label() const override { return label_; }
  std::optional<double> scaleFactor() const override;
  std::optional<QPoint> outerPosition() const override;
  std::optional<QSize> outerSize() const override;
  std::optional<QSize> innerSize() const override;
  std::optional<QRect> currentMonitor() const override;
  std::optional<std::vector<QRect>> monitors() const override;
  Result<void> setInnerSize(double width, double height) override;
  Result<void> setPosition(double x, double y) override;
  Result<void> center() override;
  Result<void> show() override;
  Result<void> hide() override;
  bool isVisible() const override { return QWidget::isVisible(); }
  Result<void> setFocus() override;
  Result<void> setContentProtected(bool enabled) override;
  Result<void> setIgnoreMouseEvents(bool ignore) override;
  Result<void> startSystemMove() override;
  Result<void> startSystemResize(Qt::Edges edges) override;

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QString label_;
  QWebEngineView* view_ = nullptr;
  QWebChannel* channel_ = nullptr;
  BoundsHandler boundsHandler_;
  // Ordinary windows let the page answer first (its leave-page confirmation); the overlay closes at once.
  bool askPageBeforeClose_ = false;
  bool pageAgreedToClose_ = false;
  WindowExtras* extras_;
};

}  // namespace korvel
