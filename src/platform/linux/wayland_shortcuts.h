#pragma once
// Hotkeys in a Wayland session. No client may grab keys there; the desktop owns them:
// - with the GlobalShortcuts portal (KDE Plasma, GNOME 48+, Hyprland) the named actions are
//   bound through it, with our accelerators as preferred triggers, and its Activated signal
//   runs the handler;
// - always, `korvel --action NAME` (bound in the desktop's keyboard settings) reaches the
//   running instance, which runs the same handler (see the shortcuts area).
// Registration therefore only records accelerator → handler (refusing a second binding of
// the same keys, as every hotkey service does). Main thread only, like every hotkey service.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <functional>
#include <map>

#include "platform/accelerator.h"
#include "platform/hotkeys.h"

namespace korvel {

// The trigger text the GlobalShortcuts portal takes, e.g. "CTRL+SHIFT+space".
QString portalTrigger(const Hotkey& hotkey);

class WaylandShortcuts : public QObject, public GlobalShortcuts {
  Q_OBJECT
 public:
  using BusFactory = std::function<QDBusConnection()>;
  explicit WaylandShortcuts(BusFactory bus);

  Result<void> registerShortcut(const QString& accelerator, Handler handler) override;
  Result<void> unregisterShortcut(const QString& accelerator) override;
  bool isRegistered(const QString& accelerator) const override;
  // Binds through the portal when it offers GlobalShortcuts (in the background: the desktop
  // may ask the user first); does nothing otherwise.
  void bindNamedShortcuts(const std::vector<NamedShortcut>& shortcuts) override;
  QString route() const override;
  std::map<QString, QString> desktopTriggers() const override { return triggers_; }

  // Runs the handler bound to the named action; false when the name is not bound.
  bool activate(const QString& id);

 Q_SIGNALS:
  // The portal session is bound (or binding failed: ok false); for tests and the log.
  void portalBound(bool ok);

 public Q_SLOTS:
  // GlobalShortcuts.Activated(o session, s id, t timestamp, a{sv} options), taken as the whole
  // message: a slot with the typed arguments did not connect on the app's session bus.
  void onActivated(const QDBusMessage& message);

 private:
  void finishBinding(const QString& session, const std::map<QString, QString>& triggers, const QString& error);

  BusFactory bus_;
  bool portalOffered_ = false;
  std::map<Hotkey, Handler> handlers_;
  std::map<QString, QString> accelerators_;  // action id → accelerator
  std::map<QString, QString> triggers_;      // action id → the desktop's own words
  QString session_;
};

}  // namespace korvel
