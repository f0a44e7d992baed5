#pragma once
// The shell's windows by label ("main", "workspace"). Main thread only.
#include <QSize>
#include <QString>

#include "base/result.h"
#include "window/window_handle.h"

namespace korvel {

struct WebWindowConfig {
  QString label;
  QString page;   // path and query relative to the page's origin, e.g. "index.html?view=workspace"
  QString title;
  QSize size;
  QSize minimumSize;
  bool overlay = false;  // transparent, frameless, on top, off the taskbar
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // nullptr when no window carries this label.
  virtual WindowHandle* window(const QString& label) = 0;
  // Creates and shows a page window; fails when the label exists.
  virtual Result<WindowHandle*> createWindow(const WebWindowConfig& config) = 0;
  // Asks the event loop to end.
  virtual void exit(int code) = 0;
};

}  // namespace korvel
