/*
 * Handles both ends of a command-line action: the second process parses it and passes it to the
 * running instance, which parses the received arguments again and calls the handler. The sender
 * needs only a core application object, and its exit code tells the outcome.
 */
#include "app/action_forwarding.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>

#include "app/qt_services.h"
#include "base/logging.h"
#include "korvel/build_settings.h"
#include "shortcuts/named_actions.h"

namespace korvel {

namespace {

void printErr(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<int> forwardActionToRunningInstance(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const ActionArgument action = parseActionArgument(arguments);
  // Returns before any Qt application object exists, so a normal launch can still create its own.
  if (!action.present) return std::nullopt;
  if (!action.error.isEmpty()) {
    printErr(QStringLiteral("korvel: %1\n").arg(action.error));
    return 2;
  }
  // Qt sees only the program name. It keeps a reference to this count, so the variable must
  // outlive `app`.
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  // The running instance listens on a name made from its data folder: find it the same way.
  QCoreApplication::setApplicationName(QString::fromUtf8(build::kBundleId));
  // AppDataLocation contains the application name, so the name has to be set before this call.
  const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  LocalSocketSingleInstance instance(LocalSocketSingleInstance::pathFor(dataDir));
  const QStringList message{QStringLiteral("korvel"), QStringLiteral("--action"), action.name};
  const Result<bool> told = instance.notifyRunningInstance(message, QDir::currentPath());
  if (!told) {
    printErr(QStringLiteral("korvel: %1\n").arg(told.error()));
    return 1;
  }
  if (!*told) {
    printErr(QStringLiteral("korvel: Korvel is not running, so there is nothing to %1. Start Korvel first.\n")
                 .arg(action.name));
    return 1;
  }
  return 0;
}

bool runForwardedAction(AppContext& ctx, const QStringList& launchArguments) {
  // Skips the program name, as the sender's loop does by starting at 1.
  const ActionArgument action = parseActionArgument(launchArguments.mid(1));
  if (!action.present) return false;
  if (!action.error.isEmpty()) {
    appLog()->warn("[shortcut] A second launch asked for a bad action: {}", action.error.toStdString());
    // True although nothing ran: the launch did ask for an action, and the caller must not take it
    // for an ordinary one.
    return true;
  }
  appLog()->info("[shortcut] Action {} from the command line", action.name.toStdString());
  if (auto handler = namedActionHandler(ctx, action.name)) handler();
  return true;
}

}  // namespace korvel
