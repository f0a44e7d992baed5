#pragma once
// The window shell on Qt: page windows by label, all in one disk-backed web profile.
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>

#include "app/web_window.h"
#include "window/window_shell.h"

class QWebEngineProfile;

namespace korvel {

class EventHub;
class WindowExtras;

class QtWindowShell : public WindowShell {
 public:
  using BridgeFactory = std::function<Bridge*()>;
  QtWindowShell(QWebEngineProfile* profile, QUrl pageRoot, BridgeFactory bridges, EventHub* events,
                WindowExtras* extras);
  ~QtWindowShell() override;

  WindowHandle* window(const QString& label) override;
  Result<WindowHandle*> createWindow(const WebWindowConfig& config) override;
  void exit(int code) override;

  WebWindow* webWindow(const QString& label);
  // Creates the window without showing it (the overlay waits for show_main_window).
  WebWindow* create(const WebWindowConfig& config);
  // Deletes every window and its page (before the profile goes).
  void destroyWindows();

 private:
  QWebEngineProfile* profile_;
  QUrl pageRoot_;
  BridgeFactory bridges_;
  EventHub* events_;
  WindowExtras* extras_;
  std::map<QString, QPointer<WebWindow>> windows_;
};

}  // namespace korvel
