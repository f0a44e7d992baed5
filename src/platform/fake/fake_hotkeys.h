#pragma once
// Scripted hotkey service for tests of the logic above it: the test presses hotkeys and
// decides which registrations and unregistrations the "system" refuses. Same contract as
// the real service (hotkeys compared after parsing, duplicates refused). Main thread.
#include <QStringList>
#include <map>

#include "platform/hotkeys.h"
#include "platform/accelerator.h"

namespace korvel {

class FakeGlobalShortcuts : public GlobalShortcuts {
 public:
  Result<void> registerShortcut(const QString& accelerator, Handler handler) override;
  Result<void> unregisterShortcut(const QString& accelerator) override;
  bool isRegistered(const QString& accelerator) const override;

  // Registrations of this hotkey fail with `error`, as when another application holds it.
  void refuse(const QString& accelerator, QString error);
  void failUnregister(const QString& accelerator, QString error);
  // Runs the handler bound to the hotkey; false when none is bound.
  bool press(const QString& accelerator);
  // Accelerators as they were registered, ordered by hotkey.
  QStringList registered() const;
  // Every successful register/unregister, as "+text" / "-text", in call order.
  QStringList log;

 private:
  struct Binding {
    QString accelerator;
    Handler handler;
  };
  std::map<Hotkey, Binding> bindings_;
  std::map<Hotkey, QString> refusals_;
  std::map<Hotkey, QString> unregisterFailures_;
};

}  // namespace korvel
