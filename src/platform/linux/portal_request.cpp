/*
 * Turns an asynchronous portal request into one blocking call and reads a portal interface's
 * version property. callPortalRequest computes the request path with portalRequestPath, subscribes
 * a ResponseWaiter to it, sends the method call, then runs a local event loop that either the
 * waiter's slot or a timer ends. The subscription has to come before the call, since the answer
 * may be emitted before the method's reply has been handled. The version query needs none of this:
 * it is a plain property read with one reply.
 */
#include "platform/linux/portal_request.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

namespace korvel {

namespace {

// Receives one Response and ends the wait.
class ResponseWaiter : public QObject {
  Q_OBJECT
 public:
  std::optional<PortalResponse> response;
  // Set just while callPortalRequest is inside its event loop. A Response delivered at another
  // moment is stored without a loop to quit.
  QEventLoop* loop = nullptr;

 public Q_SLOTS:
  void onResponse(uint code, const QVariantMap& results) {
    // The first Response wins; a second one must not overwrite an outcome that has already ended
    // the wait.
    if (response) return;
    response = PortalResponse{code, results};
    if (loop) loop->quit();
  }
};

bool watch(QDBusConnection& bus, const QString& path, ResponseWaiter* waiter) {
  return bus.connect(QString::fromLatin1(kPortalService), path, QStringLiteral("org.freedesktop.portal.Request"),
                     QStringLiteral("Response"), waiter, SLOT(onResponse(uint, QVariantMap)));
}

void unwatch(QDBusConnection& bus, const QString& path, ResponseWaiter* waiter) {
  bus.disconnect(QString::fromLatin1(kPortalService), path, QStringLiteral("org.freedesktop.portal.Request"),
                 QStringLiteral("Response"), waiter, SLOT(onResponse(uint, QVariantMap)));
}

}  // namespace

// The path is built from the connection's unique bus name, without its colon and with dots as
// underscores. For name ":1.42" and token "korvel7" it ends in "/request/1_42/korvel7".
QString portalRequestPath(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPortalPath), sender, token);
}

Result<std::optional<PortalResponse>> callPortalRequest(QDBusConnection bus, const PortalCall& call,
                                                        std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) return fail(QStringLiteral("no D-Bus session bus: %1").arg(bus.lastError().message()));
  // The random part keeps requests made on the same connection apart, as they share the sender
  // part of the path.
  const QString token = QStringLiteral("korvel%1").arg(QRandomGenerator::system()->generate());
  ResponseWaiter waiter;
  QString path = portalRequestPath(bus, token);
  watch(bus, path, &waiter);

  QVariantMap options = call.options;
  options.insert(QStringLiteral("handle_token"), token);
  QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                        call.interface, call.method);
  QVariantList args = call.leading;
  args << options;
  message.setArguments(args);
  const QDBusMessage reply = bus.call(message, QDBus::Block, int(timeout.count()));
  if (reply.type() != QDBusMessage::ReplyMessage) {
    unwatch(bus, path, &waiter);
    return fail(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
  }
  // Portals older than 0.9 choose the path themselves.
  const QString replied = reply.arguments().value(0).value<QDBusObjectPath>().path();
  // From here path must be the one the portal really uses, because the wait, the final unwatch and
  // the Close call all depend on it.
  if (!replied.isEmpty() && replied != path) {
    unwatch(bus, path, &waiter);
    path = replied;
    watch(bus, path, &waiter);
  }

  if (!waiter.response) {
    QEventLoop loop;
    waiter.loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The timer starts afresh after the method call, which had the same limit of its own, so the
    // two waits together can last nearly twice timeout.
    timer.start(timeout);
    loop.exec();
    waiter.loop = nullptr;
  }
  unwatch(bus, path, &waiter);
  if (!waiter.response) {
    // Nobody waits any more: let the desktop drop its dialog.
    bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), path,
                                                 QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close")));
    return std::optional<PortalResponse>{};
  }
  // A cancelled request also returns as a value here, so the caller has to check the response's
  // code.
  return waiter.response;
}

std::optional<unsigned> portalInterfaceVersion(QDBusConnection bus, const QString& interface,
                                               std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get.setArguments({interface, QStringLiteral("version")});
  const QDBusMessage reply = bus.call(get, QDBus::Block, int(timeout.count()));
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  // Properties.Get wraps its value in a D-Bus variant, which has to be unwrapped before the number
  // can be read.
  const QVariant v = reply.arguments().front().value<QDBusVariant>().variant();
  bool ok = false;
  const unsigned version = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return version;
}

}  // namespace korvel

#include "portal_request.moc"
