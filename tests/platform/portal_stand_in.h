#pragma once
// A private D-Bus session bus (its own dbus-daemon) and a stand-in of the desktop portal on
// it, speaking the documented org.freedesktop.portal Screenshot and GlobalShortcuts
// interfaces. It runs on its own thread so the code under test may block on its calls.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace korvel::test {

struct StandInShortcut {
  QString id;
  QVariantMap properties;
};

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  bool ok() const { return !address_.isEmpty(); }
  QString address() const { return address_; }
  // A new connection of its own (each name gets one).
  QDBusConnection connect(const QString& name) const;

 private:
  QProcess daemon_;
  QString address_;
};

class PortalStandIn : public QDBusVirtualObject {
  Q_OBJECT
 public:
  struct Script {
    bool screenshot = true;        // offers the Screenshot interface
    bool globalShortcuts = true;   // offers the GlobalShortcuts interface
    bool answer = true;            // sends a Response at all (false: the caller times out)
    unsigned code = 0;             // the Response code
    QString screenshotFile;        // the file the Screenshot Response names
  };

  // Owns org.freedesktop.portal.Desktop on the bus at address, served from its own thread.
  PortalStandIn(const QString& address, Script script);
  PortalStandIn(const PrivateBus& bus, Script script) : PortalStandIn(bus.address(), std::move(script)) {}
  ~PortalStandIn() override;

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  // What BindShortcuts received.
  QList<StandInShortcut> boundShortcuts() const;
  QString session() const;
  // Emits GlobalShortcuts.Activated for id on the bound session.
  bool activate(const QString& id);

 private:
  void respond(const QDBusConnection& connection, const QString& request, const QVariantMap& results);
  QString requestPath(const QDBusMessage& message, const QVariantMap& options) const;

  Script script_;
  QThread thread_;
  std::unique_ptr<QDBusConnection> connection_;
  mutable QMutex mutex_;
  QList<StandInShortcut> bound_;
  QString session_;
};

}  // namespace korvel::test

Q_DECLARE_METATYPE(korvel::test::StandInShortcut)
