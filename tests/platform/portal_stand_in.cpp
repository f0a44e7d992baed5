#include "platform/portal_stand_in.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QUrl>

namespace korvel::test {

// Writes a shortcut as one D-Bus structure, id first and then the property map. The reading
// operator has to take the fields in this same order.
QDBusArgument& operator<<(QDBusArgument& arg, const StandInShortcut& s) {
  arg.beginStructure();
  arg << s.id << s.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, StandInShortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.properties;
  arg.endStructure();
  return arg;
}

// Every failure here leaves address_ empty, which is what ok() reports.
PrivateBus::PrivateBus() {
  // With --nofork the daemon stays the very process that daemon_ holds, so the destructor can
  // terminate it. The address comes back on standard output, descriptor 1.
  daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
  if (!daemon_.waitForStarted(5000)) return;
  // Waits for a whole line, about 5 seconds at most (50 waits of 100 ms), because readLine would
  // also return half an address.
  for (int i = 0; i < 50 && !daemon_.canReadLine(); ++i) daemon_.waitForReadyRead(100);
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
  // This is the name that connect builds for "client".
  QDBusConnection::disconnectFromBus(QStringLiteral("client@%1").arg(address_));
  daemon_.terminate();
  daemon_.waitForFinished(3000);
}

// Qt keeps connections by name: a name of an earlier test's bus would give its dead connection.
QDBusConnection PrivateBus::connect(const QString& name) const {
  return QDBusConnection::connectToBus(address_, QStringLiteral("%1@%2").arg(name, address_));
}

PortalStandIn::PortalStandIn(const QString& address, Script script) : script_(std::move(script)) {
  // Both types need registering before a shortcut list can be sent inside a variant, as
  // BindShortcuts does in its Response.
  qDBusRegisterMetaType<StandInShortcut>();
  qDBusRegisterMetaType<QList<StandInShortcut>>();
  thread_.start();
  // The move comes before registration so that calls are delivered on thread_ from the first one.
  // The object is registered before the service name, so a client that sees the name also finds
  // the object.
  moveToThread(&thread_);
  connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("portal-stand-in")));
  connection_->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this);
  connection_->registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

// Stops new calls first, then ends the thread and waits for it, since a QThread must not be
// destroyed while running.
PortalStandIn::~PortalStandIn() {
  connection_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  QDBusConnection::disconnectFromBus(QStringLiteral("portal-stand-in"));
  thread_.quit();
  thread_.wait();
}

QString PortalStandIn::introspect(const QString&) const { return {}; }

// Builds the path from the caller's unique name and its token: ":1.42" with token "t" ends in
// request/1_42/t. A caller can work this out beforehand and subscribe before it makes the call.
QString PortalStandIn::requestPath(const QDBusMessage& message, const QVariantMap& options) const {
  QString sender = message.service();
  sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
      .arg(sender, options.value(QStringLiteral("handle_token")).toString());
}

void PortalStandIn::respond(const QDBusConnection& connection, const QString& request, const QVariantMap& results) {
  if (!script_.answer) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
  signal << script_.code << results;
  connection.send(signal);
}

// Returns true on every path, so Qt adds no error reply of its own.
bool PortalStandIn::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const QString iface = message.interface();
  const QString member = message.member();
  const QVariantList args = message.arguments();
  if (iface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
    const QString wanted = args.value(0).toString();
    const bool offered = (wanted == QLatin1String("org.freedesktop.portal.Screenshot") && script_.screenshot) ||
                         (wanted == QLatin1String("org.freedesktop.portal.GlobalShortcuts") && script_.globalShortcuts);
    if (!offered) {
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), wanted));
    } else {
      // Get returns a variant, hence the QDBusVariant around the number; a bare value would have
      // the wrong signature.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
    }
    return true;
  }
  // The options map is the last argument of each portal method handled below. With no arguments
  // the index is -1, value() gives an invalid variant and the map is empty.
  const QVariantMap options = qdbus_cast<QVariantMap>(args.value(args.size() - 1));
  const QString request = requestPath(message, options);
  if (iface == QLatin1String("org.freedesktop.portal.Screenshot") && member == QLatin1String("Screenshot") &&
      script_.screenshot) {
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    respond(connection, request, {{QStringLiteral("uri"), QUrl::fromLocalFile(script_.screenshotFile).toString()}});
    return true;
  }
  if (iface == QLatin1String("org.freedesktop.portal.GlobalShortcuts") && script_.globalShortcuts) {
    if (member == QLatin1String("CreateSession")) {
      const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/stand_in/%1")
                                  .arg(options.value(QStringLiteral("session_handle_token")).toString());
      {
        // Stored before the reply goes out, so a client that has its answer finds the session set.
        // The inner scope releases the lock before sending.
        QMutexLocker lock(&mutex_);
        session_ = session;
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      respond(connection, request, {{QStringLiteral("session_handle"), session}});
      return true;
    }
    if (member == QLatin1String("BindShortcuts")) {
      QList<StandInShortcut> shortcuts;
      // Argument 0 is the session and argument 1 the shortcut list, which arrives still marshalled
      // and is unpacked by the operator above.
      args.value(1).value<QDBusArgument>() >> shortcuts;
      QList<StandInShortcut> bound;
      for (const auto& s : shortcuts) {
        // The desktop words the trigger its own way.
        QString words = s.properties.value(QStringLiteral("preferred_trigger")).toString();
        // "CTRL+SHIFT+space" becomes "Ctrl+SHIFT+space", so a client that shows its own wording
        // instead of the reply's can be told apart.
        words.replace(QStringLiteral("CTRL"), QStringLiteral("Ctrl"));
        bound.push_back({s.id, {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                                {QStringLiteral("trigger_description"), words}}});
      }
      {
        QMutexLocker lock(&mutex_);
        // Keeps the list as received, with the preferred triggers, not the reworded one sent back.
        bound_ = shortcuts;
      }
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
      respond(connection, request, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
      return true;
    }
  }
  // Calls to an interface the script switches off end here too.
  connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
  return true;
}

QList<StandInShortcut> PortalStandIn::boundShortcuts() const {
  QMutexLocker lock(&mutex_);
  return bound_;
}

QString PortalStandIn::session() const {
  QMutexLocker lock(&mutex_);
  return session_;
}

// Runs on the caller's thread and takes the lock only inside session(). A true result means the
// signal was queued, not that a client received it.
bool PortalStandIn::activate(const QString& id) {
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                   QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                   QStringLiteral("Activated"));
  signal << QVariant::fromValue(QDBusObjectPath(session())) << id << qulonglong(0) << QVariantMap();
  return connection_->send(signal);
}

}  // namespace korvel::test
