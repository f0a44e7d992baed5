/*
 * Installs a downloaded update and returns the path of the new executable. What is at the install
 * path decides the method: a folder gets the archive unpacked as a sibling version folder, a plain
 * file is replaced by a new AppImage. Either way the new content is written under a temporary name
 * and renamed into place at the end, so a failure while unpacking or writing leaves the running
 * copy as it was.
 */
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
#include "update/semver.h"
#include "update/updater.h"

namespace korvel {

namespace {

// Compared as uchar because plain char may be signed, and 0x8b would then be negative and never
// match.
bool isGzip(const QByteArray& b) { return b.size() > 2 && uchar(b[0]) == 0x1f && uchar(b[1]) == 0x8b; }

// An ELF file with the AppImage type 2 mark in bytes 8 to 10. The literal is split because \x7f
// would otherwise take the E as another hex digit.
bool isAppImage(const QByteArray& b) {
  return b.size() > 11 && b.startsWith("\x7f" "ELF") && b[8] == 'A' && b[9] == 'I' && b[10] == 2;
}

// Must be called right after the failing call, before anything else can change errno.
QString systemError(const char* what) { return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))); }

Result<void> unpack(const QByteArray& archive, const QString& into) {
  QProcess tar;
  tar.setProgram(QStringLiteral("tar"));
  tar.setArguments({QStringLiteral("-xz"), QStringLiteral("--no-same-owner"), QStringLiteral("-f"), QStringLiteral("-"),
                    QStringLiteral("-C"), into});
  tar.start();
  if (!tar.waitForStarted()) return fail(QStringLiteral("Could not start tar: %1").arg(tar.errorString()));
  tar.write(archive);
  // tar reads the archive from standard input and needs the end of input to finish.
  tar.closeWriteChannel();
  // Waits up to five minutes. The exit status and code mean something only once tar has finished,
  // so the wait is tested first.
  if (!tar.waitForFinished(300000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
    const QString detail = QString::fromLocal8Bit(tar.readAllStandardError()).trimmed();
    return fail(QStringLiteral("The update archive could not be unpacked: %1").arg(detail.isEmpty() ? tar.errorString() : detail));
  }
  return {};
}

// Points root/current at the version folder in one rename. Never replaces a real folder.
void repointCurrent(const QDir& root, const QString& version) {
  const QString current = root.filePath(QStringLiteral("current"));
  const QFileInfo existing(current);
  // exists() follows the link, so a dangling "current" gives false here and is still replaced
  // below.
  if (existing.exists() && !existing.isSymLink()) return;
  const QString link = root.filePath(QStringLiteral(".current.%1").arg(version));
  QFile::remove(link);
  // The link's target is the bare version name, relative to root, so it still resolves if the
  // whole folder is moved. A failure here or in the rename leaves the old link, and the install
  // still counts as done.
  if (!QFile::link(version, link)) return;
  if (::rename(QFile::encodeName(link).constData(), QFile::encodeName(current).constData()) != 0) QFile::remove(link);
}

Result<QString> installDirectory(const QByteArray& bundle, const QString& appDir, const QString& executable,
                                 const QString& version) {
  const QFileInfo live(appDir);
  // Only a folder of our own is written beside: one named after the running version.
  if (!parseSemVer(live.fileName()) || !parseSemVer(version) || version.contains(QLatin1Char('/'))) {
    return fail(QStringLiteral("Korvel updates itself only inside its own versioned folder (such as korvel/1.2.0); "
                               "this copy runs from %1. Download the new version instead.")
                    .arg(live.absoluteFilePath()));
  }
  if (!isGzip(bundle)) return fail(QStringLiteral("The update bundle is not an application archive"));
  // With /opt/korvel/1.2.0 and /opt/korvel/1.2.0/bin/korvel this is bin/korvel, the place where
  // the new version must have its program too.
  const QString relativeExe = QDir(live.absoluteFilePath()).relativeFilePath(executable);
  if (relativeExe.startsWith(QLatin1String(".."))) return fail(QStringLiteral("The program is not inside the application folder"));
  const QDir root = live.absoluteDir();
  const QString target = root.filePath(version);
  // Keeps the removal further down from deleting the running version. A target that does not exist
  // has an empty canonical path and passes.
  if (QFileInfo(target).canonicalFilePath() == live.canonicalFilePath()) {
    return fail(QStringLiteral("Version %1 is the one running").arg(version));
  }

  // Beside the versions, so the final step is a rename within one file system.
  QTemporaryDir staged(root.filePath(QStringLiteral(".%1.update-XXXXXX").arg(version)));
  // The temporary folder deletes itself when this function returns early, so a failed attempt
  // leaves no partial version.
  if (!staged.isValid()) return fail(QStringLiteral("Could not prepare the update: %1").arg(staged.errorString()));
  if (auto r = unpack(bundle, staged.path()); !r) return r.failure();
  // A bundle made from a packaged copy would otherwise switch off every later update.
  QFile::remove(QDir(staged.path()).filePath(QLatin1String(kPackageMarker)));
  const QFileInfo newExe(QDir(staged.path()).filePath(relativeExe));
  // Checked before an earlier copy is removed or "current" is moved.
  if (!newExe.isFile() || !newExe.isExecutable()) {
    return fail(QStringLiteral("The update archive does not contain %1").arg(relativeExe));
  }
  // QTemporaryDir made it 0700; the version folder gets the running one's permissions.
  QFile::setPermissions(staged.path(), QFile(live.absoluteFilePath()).permissions());
  // A folder of that version left by an earlier attempt is ours to replace.
  if (QFileInfo::exists(target) && !QDir(target).removeRecursively()) {
    return fail(QStringLiteral("Could not replace the earlier copy of %1 at %2").arg(version, target));
  }
  // rename cannot replace a folder that has contents, which is why an earlier copy had to go
  // first.
  if (::rename(QFile::encodeName(staged.path()).constData(), QFile::encodeName(target).constData()) != 0) {
    return fail(systemError("Could not put the new version in place"));
  }
  // Comes after the rename, so the link never leads to a version that is not in place yet.
  repointCurrent(root, version);
  return QDir(target).filePath(relativeExe);
}

Result<QString> installAppImage(const QByteArray& bundle, const QString& appImage) {
  if (!isAppImage(bundle)) return fail(QStringLiteral("The update bundle is not an AppImage"));
  QSaveFile file(appImage);  // writes beside, then renames over the old file
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  if (file.write(bundle) != bundle.size()) {
    const QString error = file.errorString();
    file.cancelWriting();
    return fail(error);
  }
  // Set before commit, so the file is already executable when it takes over the old name.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther);
  if (!file.commit()) return fail(file.errorString());
  return appImage;
}

}  // namespace

Result<QString> installBundle(const QByteArray& bundle, const QString& installPath, const QString& executable,
                              const QString& version) {
  const QFileInfo target(installPath);
  Result<QString> result =
      target.isDir()    ? installDirectory(bundle, installPath, executable, version)
      : target.isFile() ? installAppImage(bundle, installPath)
                        : Result<QString>(fail(QStringLiteral("The application is not at %1").arg(installPath)));
  if (result) miscLog()->info("[update] installed version {} as {}", version.toStdString(), result->toStdString());
  return result;
}

}  // namespace korvel
