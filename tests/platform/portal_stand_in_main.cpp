// The stand-in GlobalShortcuts portal as a program, for end-to-end runs on a session bus of
// their own: owns org.freedesktop.portal.Desktop on $DBUS_SESSION_BUS_ADDRESS and, once a
// client has bound its shortcuts, activates the action named by --activate every second.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "platform/portal_stand_in.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const qsizetype at = args.indexOf(QStringLiteral("--activate"));
  const QString id = at >= 0 && at + 1 < args.size() ? args[at + 1] : QStringLiteral("listen");
  korvel::test::PortalStandIn::Script script;
  script.screenshot = false;
  korvel::test::PortalStandIn portal(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), script);
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (portal.boundShortcuts().isEmpty()) return;
    const bool sent = portal.activate(id);
    std::printf("activate %s on %s: %s\n", id.toUtf8().constData(), portal.session().toUtf8().constData(),
                sent ? "sent" : "NOT sent");
    std::fflush(stdout);
  });
  timer.start(1000);
  std::printf("portal stand-in ready\n");
  std::fflush(stdout);
  return app.exec();
}
