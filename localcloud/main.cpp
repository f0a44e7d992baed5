// korvel-localcloud: the local services as a standalone process.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logging.h"
#include "server/local_cloud.h"

namespace {
// One end for each side: the event loop watches [0] and the signal handler writes to [1]. Both
// stay -1 until socketpair succeeds in main, and the handlers are installed only after that.
int signalPipe[2] = {-1, -1};
// A signal handler may call only async-signal-safe functions. write() is one of them and Qt's
// quit() is not, so the handler sends a byte and leaves the quitting to the event loop. A failed
// write is ignored because nothing useful can be done about it here.
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

// Returns 2 for an option value it cannot use, 1 when the services do not start, and otherwise the
// event loop's exit code.
int main(int argc, char** argv) {
  // Everything it writes (database, keys, client secret) is for the account running it only.
  ::umask(0077);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("korvel-localcloud"));
  // Standard output carries only the ready line a parent process waits for.
  korvel::logging::setSinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Local stand-ins for Korvel's hosted services"));
  parser.addHelpOption();
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any free port)."),
                                      QStringLiteral("port"), QStringLiteral("0"));
  // Without a default here, so isSet() below decides whether the standard folder is used.
  const QCommandLineOption dataOption(QStringLiteral("data-dir"), QStringLiteral("Data folder."), QStringLiteral("dir"));
  const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                      QStringLiteral("address"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption projectOption(QStringLiteral("project"), QStringLiteral("Project id."),
                                         QStringLiteral("id"), QStringLiteral("korvel-local"));
  const QCommandLineOption regionOption(QStringLiteral("region"), QStringLiteral("Functions region."),
                                        QStringLiteral("region"), QStringLiteral("asia-south1"));
  const QCommandLineOption clientIdOption(QStringLiteral("oauth-client-id"), QStringLiteral("OAuth client id."),
                                          QStringLiteral("id"));
  const QCommandLineOption clientSecretOption(
      QStringLiteral("oauth-client-secret-file"),
      QStringLiteral("File holding the OAuth client secret (default: one made in the data folder)."),
      QStringLiteral("file"));
  const QCommandLineOption autoApproveOption(
      QStringLiteral("oauth-auto-approve"), QStringLiteral("Sign the local profile in without showing the consent page."));
  const QCommandLineOption profileEmailOption(QStringLiteral("profile-email"),
                                              QStringLiteral("E-mail of the local profile."), QStringLiteral("email"));
  const QCommandLineOption profileNameOption(QStringLiteral("profile-name"),
                                             QStringLiteral("Name of the local profile."), QStringLiteral("name"));
  const QCommandLineOption testOriginOption(
      QStringLiteral("allow-test-origin"),
      QStringLiteral("Also let pages of this origin call the services (tests only; repeatable)."),
      QStringLiteral("origin"));
  parser.addOptions({portOption, dataOption, hostOption, projectOption, regionOption, clientIdOption, clientSecretOption,
                     autoApproveOption, profileEmailOption, profileNameOption, testOriginOption});
  // Answers --help and rejects unknown options by ending the process itself, so the code below
  // sees only options declared above.
  parser.process(app);

  localcloud::LocalCloudSettings settings;
  bool portOk = false;
  const uint port = parser.value(portOption).toUInt(&portOk);
  // The range is checked before the cast to 16 bits: 65536 would otherwise turn into 0, which
  // means any free port. Text that is empty, negative or not a number clears portOk.
  if (!portOk || port > 65535) {
    std::fprintf(stderr, "Invalid --port: %s\n", qPrintable(parser.value(portOption)));
    return 2;
  }
  settings.port = static_cast<quint16>(port);
  // Takes a numeric IPv4 or IPv6 address only; no name is looked up, so "localhost" is refused.
  if (!settings.host.setAddress(parser.value(hostOption))) {
    std::fprintf(stderr, "Invalid --host: %s\n", qPrintable(parser.value(hostOption)));
    return 2;
  }
  settings.dataDir = parser.isSet(dataOption)
                         ? parser.value(dataOption)
                         : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/korvel/localcloud");
  settings.projectId = parser.value(projectOption);
  settings.region = parser.value(regionOption);
  settings.oauthAutoApprove = parser.isSet(autoApproveOption);
  // One standalone server may serve every account on the machine; pending sign-ins are kept
  // apart per account instead.
  settings.oauthThisAccountOnly = false;
  // These are copied only when given, so the defaults in LocalCloudSettings survive an absent
  // option.
  if (parser.isSet(profileEmailOption)) settings.profileEmail = parser.value(profileEmailOption);
  if (parser.isSet(profileNameOption)) settings.profileName = parser.value(profileNameOption);
  if (parser.isSet(clientIdOption)) settings.oauthClientId = parser.value(clientIdOption);
  settings.testOrigins = parser.values(testOriginOption);
  if (parser.isSet(clientSecretOption)) {
    // Only the file's path is on the command line, since arguments can show up in process
    // listings.
    QFile file(parser.value(clientSecretOption));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "Cannot read %s\n", qPrintable(file.fileName()));
      return 2;
    }
    // Trimmed because a text editor's final newline would otherwise count as part of the secret
    // and fail the comparison at the token endpoint.
    settings.oauthClientSecret = QString::fromUtf8(file.readAll().trimmed());
  }

  // Declared after app, so it is destroyed first, while the application object still exists.
  localcloud::LocalCloud cloud(settings);
  const auto started = cloud.start();
  if (!started) {
    std::fprintf(stderr, "%s\n", qPrintable(started.error()));
    return 1;
  }

  // Clean shutdown on SIGINT/SIGTERM so the database is closed properly.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    // A byte on the socket makes exec() return, after which main unwinds and cloud is destroyed. A
    // signal that comes before exec() is not lost: its byte waits in the socket until the loop
    // starts.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
  }

  // One line on stdout tells a parent process where everything is.
  QJsonObject ready = cloud.endpoints().toPageConfig();
  // With --port 0 the system picks the port, so a parent process has to read the real one from
  // here.
  ready.insert("port", cloud.endpoints().port);
  ready.insert("oauthAuthorizeUrl", cloud.endpoints().oauthAuthorizeUrl);
  ready.insert("oauthTokenUrl", cloud.endpoints().oauthTokenUrl);
  ready.insert("oauthClientId", cloud.endpoints().oauthClientId);
  std::printf("%s\n", QJsonDocument(QJsonObject{{"ready", ready}}).toJson(QJsonDocument::Compact).constData());
  // Standard output is buffered in blocks when it is a pipe; without the flush the parent could
  // wait for a line that never leaves the buffer.
  std::fflush(stdout);
  return app.exec();
}
