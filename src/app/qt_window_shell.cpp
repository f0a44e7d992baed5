/*
 * Creates web windows and finds them by label. Each new window gets its own bridge from the
 * factory, which is also registered with the event hub. The map holds guarded pointers, so a
 * window that deleted itself reads as null.
 */
#include "app/qt_window_shell.h"

#include <QApplication>

#include "app/event_hub.h"

namespace korvel {

QtWindowShell::QtWindowShell(QWebEngineProfile* profile, QUrl pageRoot, BridgeFactory bridges, EventHub* events,
                             WindowExtras* extras)
    : profile_(profile), pageRoot_(std::move(pageRoot)), bridges_(std::move(bridges)), events_(events), extras_(extras) {}

QtWindowShell::~QtWindowShell() { destroyWindows(); }

void QtWindowShell::destroyWindows() {
  // The map is emptied first, so a lookup made while windows are being deleted finds none of them.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, w] : windows) delete w.data();
}

WebWindow* QtWindowShell::webWindow(const QString& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

WindowHandle* QtWindowShell::window(const QString& label) { return webWindow(label); }

WebWindow* QtWindowShell::create(const WebWindowConfig& config) {
  Bridge* bridge = bridges_();
  events_->addBridge(bridge);
  QUrl url = pageRoot_.resolved(QUrl(config.page));
  auto* w = new WebWindow(config, profile_, bridge, url, extras_);
  // Closing deletes ordinary windows, which frees their label for createWindow; the overlay
  // survives a close.
  w->setAttribute(Qt::WA_DeleteOnClose, !config.overlay);
  windows_[config.label] = w;
  return w;
}

Result<WindowHandle*> QtWindowShell::createWindow(const WebWindowConfig& config) {
  if (webWindow(config.label)) return fail(QStringLiteral("a window labelled `%1` already exists").arg(config.label));
  WebWindow* w = create(config);
  return static_cast<WindowHandle*>(w);
}

void QtWindowShell::exit(int code) { QApplication::exit(code); }

}  // namespace korvel
