#pragma once
// Global hotkeys on X11: passive key grabs on the root window, over an XCB connection of
// our own whose socket is watched on the main thread. Key names become keysyms through
// xkbcommon; keysyms become keycodes through the current core keyboard mapping, refreshed
// (and every grab renewed) on MappingNotify. Each hotkey is grabbed with the four lock
// variants (none, Caps Lock, Num Lock, both) so it works whatever the lock state.
// Our own connection rather than a native event filter on Qt's: it works under any Qt
// platform plugin, and grabs, errors and MappingNotify never mix with Qt's key handling.
// Main thread only: create, call and destroy it there; handlers run there, on key press.
#include <memory>

#include "platform/hotkeys.h"

namespace korvel {

class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  // display: an X display name; nullptr uses $DISPLAY.
  explicit X11GlobalShortcuts(const char* display = nullptr);
  ~X11GlobalShortcuts() override;

  Result<void> registerShortcut(const QString& accelerator, Handler handler) override;
  Result<void> unregisterShortcut(const QString& accelerator) override;
  bool isRegistered(const QString& accelerator) const override;

  // Why no hotkey can be registered (no X server), or empty when connected.
  QString unavailableReason() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace korvel
