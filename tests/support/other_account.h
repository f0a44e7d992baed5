#pragma once
// Another local account in tests, the way an intruder on a shared machine acts: `setpriv`
// drops to nobody (uid 65534) and bash's /dev/tcp carries raw HTTP over a new loopback
// connection. Needs root, as CI runs; elsewhere the tests that use it skip.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <unistd.h>

namespace korvel::test {

inline constexpr uint kOtherAccountUid = 65534;

// Why another account cannot be acted as here, or empty when it can.
inline QString otherAccountUnavailable() {
  if (::geteuid() != 0) return QStringLiteral("acting as another account needs root");
  if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) return QStringLiteral("no setpriv");
  return {};
}

// Runs a bash script as the other account; `env` adds variables. Returns its standard output.
inline QByteArray runAsOtherAccount(const QString& script, const QList<QPair<QString, QByteArray>>& env = {},
                                    int timeoutMs = 15000) {
  QProcess process;
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  for (const auto& [name, value] : env) environment.insert(name, QString::fromUtf8(value));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(QStringLiteral("/"));
  const QString uid = QString::number(kOtherAccountUid);
  process.start(QStringLiteral("setpriv"), {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", "/bin/bash", "-c", script});
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(3000);
  }
  return process.readAllStandardOutput();
}

// Sends `request` to 127.0.0.1:port as the other account, `times` times (one connection each),
// and returns everything the server answered; empty when every connection was dropped.
inline QByteArray sendAsOtherAccount(quint16 port, const QByteArray& request, int times = 1) {
  return runAsOtherAccount(QStringLiteral("for i in $(seq \"$TIMES\"); do "
                                          "exec 3<>/dev/tcp/127.0.0.1/$PORT || continue; "
                                          "printf '%s' \"$REQUEST\" >&3 2>/dev/null; cat <&3 2>/dev/null; exec 3<&-; done"),
                           {{"PORT", QByteArray::number(port)}, {"REQUEST", request}, {"TIMES", QByteArray::number(times)}});
}

// The status of the first reply in a raw answer, 0 when there is none.
inline int firstStatus(const QByteArray& raw) {
  return raw.startsWith("HTTP/1.") ? raw.mid(9, 3).toInt() : 0;
}

}  // namespace korvel::test
