#include "update/bundle_installer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include "system/misc_log.h"

namespace korvel {

namespace {

bool isGzip(const QByteArray& b) { return b.size() > 2 && uchar(b[0]) == 0x1f && uchar(b[1]) == 0x8b; }

bool isAppImage(const QByteArray& b) {
  return b.size() > 11 && b.startsWith("\x7f" "ELF") && b[8] == 'A' && b[9] == 'I' && b[10] == 2;
}

QString systemError(const char* what) { return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))); }

Result<void> unpack(const QByteArray& archive, const QString& into) {
  QProcess tar;
  tar.setProgram(QStringLiteral("tar"));
  tar.setArguments({QStringLiteral("-xz"), QStringLiteral("--no-same-owner"), QStringLiteral("-f"), QStringLiteral("-"),
                    QStringLiteral("-C"), into});
  tar.start();
  if (!tar.waitForStarted()) return fail(QStringLiteral("Could not start tar: %1").arg(tar.errorString()));
  tar.write(archive);
  tar.closeWriteChannel();
  if (!tar.waitForFinished(300000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
    const QString detail = QString::fromLocal8Bit(tar.readAllStandardError()).trimmed();
    return fail(QStringLiteral("The update archive could not be unpacked: %1").arg(detail.isEmpty() ? tar.errorString() : detail));
  }
  return {};
}

// Swaps two directory entries in one step; older kernels and some file systems lack the
// exchange, so fall back to two renames that undo themselves on failure.
Result<void> exchange(const QString& staged, const QString& live) {
  const QByteArray a = QFile::encodeName(staged), b = QFile::encodeName(live);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(systemError("Could not switch to the new version"));
  const QByteArray old = b + ".old";
  if (::rename(b.constData(), old.constData()) != 0) return fail(systemError("Could not move the running version aside"));
  if (::rename(a.constData(), b.constData()) != 0) {
    const QString error = systemError("Could not switch to the new version");
    ::rename(old.constData(), b.constData());
    return fail(error);
  }
  if (::rename(old.constData(), a.constData()) != 0) QDir(QFile::decodeName(old)).removeRecursively();
  return {};
}

Result<void> installDirectory(const QByteArray& bundle, const QString& appDir, const QString& executable) {
  if (!isGzip(bundle)) return fail(QStringLiteral("The update bundle is not an application archive"));
  const QFileInfo live(appDir);
  const QString relativeExe = QDir(live.absoluteFilePath()).relativeFilePath(executable);
  if (relativeExe.startsWith(QLatin1String(".."))) return fail(QStringLiteral("The program is not inside the application folder"));

  // Beside the running copy, so the switch is a rename within one file system.
  QTemporaryDir staged(live.absoluteDir().filePath(QStringLiteral(".%1.update-XXXXXX").arg(live.fileName())));
  if (!staged.isValid()) return fail(QStringLiteral("Could not prepare the update: %1").arg(staged.errorString()));
  if (auto r = unpack(bundle, staged.path()); !r) return r;
  const QFileInfo newExe(QDir(staged.path()).filePath(relativeExe));
  if (!newExe.isFile() || !newExe.isExecutable()) {
    return fail(QStringLiteral("The update archive does not contain %1").arg(relativeExe));
  }
  // QTemporaryDir made it 0700; the application folder keeps its usual permissions.
  QFile::setPermissions(staged.path(), QFile(live.absoluteFilePath()).permissions());
  if (auto r = exchange(staged.path(), live.absoluteFilePath()); !r) return r;
  // staged.path() now holds the previous version; the running process keeps its open files.
  return {};
}

Result<void> installAppImage(const QByteArray& bundle, const QString& appImage) {
  if (!isAppImage(bundle)) return fail(QStringLiteral("The update bundle is not an AppImage"));
  QSaveFile file(appImage);  // writes beside, then renames over the old file
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  if (file.write(bundle) != bundle.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return fail(error);
  }
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther);
  if (!file.commit()) return fail(file.errorString());
  return {};
}

}  // namespace

Result<void> installBundle(const QByteArray& bundle, const QString& installPath, const QString& executable) {
  const QFileInfo target(installPath);
  Result<void> result = target.isDir()    ? installDirectory(bundle, installPath, executable)
                        : target.isFile() ? installAppImage(bundle, installPath)
                                          : Result<void>(fail(QStringLiteral("The application is not at %1").arg(installPath)));
  if (result) miscLog()->info("[update] installed the new version at {}", installPath.toStdString());
  return result;
}

}  // namespace korvel
