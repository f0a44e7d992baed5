/*
 * Keeps hotkey bindings in a map keyed by the parsed hotkey, so two spellings that parse to the
 * same key share one binding. Registering and unregistering first consult the failures a test has
 * scripted, then the bindings, and log only what succeeded.
 */
#include "platform/fake/fake_hotkeys.h"

namespace korvel {

namespace {
QString invalid(const QString& accelerator) { return QStringLiteral("Invalid accelerator \"%1\"").arg(accelerator); }
}  // namespace

Result<void> FakeGlobalShortcuts::registerShortcut(const QString& accelerator, Handler handler) {
  const auto hotkey = parseAccelerator(accelerator);
  if (!hotkey) return fail(invalid(accelerator));
  // A scripted refusal is checked before the duplicate test, so its text wins even if the hotkey
  // is already bound.
  if (auto it = refusals_.find(*hotkey); it != refusals_.end()) return fail(it->second);
  if (bindings_.count(*hotkey)) return fail(QStringLiteral("%1 is already registered").arg(accelerator));
  bindings_[*hotkey] = Binding{accelerator, std::move(handler)};
  log << QStringLiteral("+") + accelerator;
  return {};
}

Result<void> FakeGlobalShortcuts::unregisterShortcut(const QString& accelerator) {
  const auto hotkey = parseAccelerator(accelerator);
  if (!hotkey) return fail(invalid(accelerator));
  // Returns before the erase, so after a scripted failure the binding stays and press() still runs
  // it.
  if (auto it = unregisterFailures_.find(*hotkey); it != unregisterFailures_.end()) return fail(it->second);
  if (!bindings_.erase(*hotkey)) return fail(QStringLiteral("%1 is not registered").arg(accelerator));
  log << QStringLiteral("-") + accelerator;
  return {};
}

bool FakeGlobalShortcuts::isRegistered(const QString& accelerator) const {
  const auto hotkey = parseAccelerator(accelerator);
  return hotkey && bindings_.count(*hotkey);
}

void FakeGlobalShortcuts::refuse(const QString& accelerator, QString error) {
  // Text that does not parse is ignored here; registering it fails anyway. A binding made earlier
  // is not removed.
  if (auto hotkey = parseAccelerator(accelerator)) refusals_[*hotkey] = std::move(error);
}

void FakeGlobalShortcuts::failUnregister(const QString& accelerator, QString error) {
  if (auto hotkey = parseAccelerator(accelerator)) unregisterFailures_[*hotkey] = std::move(error);
}

bool FakeGlobalShortcuts::press(const QString& accelerator) {
  const auto hotkey = parseAccelerator(accelerator);
  if (!hotkey) return false;
  auto it = bindings_.find(*hotkey);
  if (it == bindings_.end()) return false;
  // Calling through the map entry would destroy the running function if the handler unregistered
  // its own hotkey, hence the copy.
  Handler handler = it->second.handler;  // the handler may rebind hotkeys
  if (handler) handler();
  return true;
}

QStringList FakeGlobalShortcuts::registered() const {
  QStringList out;
  for (const auto& [hotkey, binding] : bindings_) out << binding.accelerator;
  return out;
}

}  // namespace korvel
