/*
 * Keeps one pending program path behind a mutex and later replaces the process with that program.
 * Scheduling again overwrites the earlier path.
 */
#include "update/restart.h"

#include <unistd.h>

#include <QFile>
#include <QMutex>
#include <cerrno>
#include <cstring>
#include <vector>

#include "system/misc_log.h"

namespace korvel {

namespace {
QMutex mutex;
std::optional<QString> scheduled;
}  // namespace

void scheduleRestart(const QString& executable) {
  QMutexLocker lock(&mutex);
  scheduled = executable;
}

std::optional<QString> scheduledRestart() {
  QMutexLocker lock(&mutex);
  return scheduled;
}

Result<void> execScheduledRestart(const QStringList& arguments) {
  const auto program = scheduledRestart();
  if (!program) return fail(QStringLiteral("No restart is scheduled"));
  const QByteArray path = QFile::encodeName(*program);
  std::vector<QByteArray> storage{path};
  for (const QString& a : arguments) storage.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  // Pointers are taken only after storage has stopped growing, and storage must live until execv
  // has read them.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  miscLog()->info("[update] restarting {}", program->toStdString());
  // A successful execv never returns and discards buffered output, so the log is flushed first.
  miscLog()->flush();
  ::execv(path.constData(), argv.data());
  const QString error = QStringLiteral("Restart failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
  miscLog()->error("[update] {}", error.toStdString());
  return fail(error);
}

}  // namespace korvel
