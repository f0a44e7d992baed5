/*
 * Keeps the start-at-login setting in one desktop entry file and nowhere else: switching it on
 * writes the file, switching it off deletes it, and a query opens and scans it again. The entry's
 * path and the program it starts are worked out afresh from the environment by the command
 * handlers, then passed to functions that take them as plain arguments. The text is built and
 * checked before the disk is touched.
 */
#include "system/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "system/misc_log.h"

namespace korvel {

namespace {

const QString kEntryName = QStringLiteral("com.korvel.app.desktop");

// One Exec argument: quoted when it holds a reserved character, then escaped as a desktop
// entry string (backslashes doubled) with "%" doubled so no field code is read into it.
QString execArgument(const QString& program) {
  static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
  QString arg = program;
  if (std::any_of(arg.begin(), arg.end(), [](QChar c) { return reserved.contains(c); })) {
    QString quoted;
    for (QChar c : arg) {
      if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
      quoted += c;
    }
    arg = u'"' + quoted + u'"';
  }
  // Has to follow the quoting, so that the backslashes added there are doubled as well: /opt/a$b
  // is first "/opt/a\$b" and ends as "/opt/a\\$b".
  arg.replace(u'\\', QStringLiteral("\\\\"));
  arg.replace(u'%', QStringLiteral("%%"));
  return arg;
}

QString executablePath() {
  // Linux links this path to the running binary, and reading it needs no QCoreApplication, which
  // does not exist yet under --autostart.
  const QFileInfo self(QStringLiteral("/proc/self/exe"));
  return self.canonicalFilePath();
}

}  // namespace

QString autostartEntryPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and must be ignored.
  if (config.isEmpty() || QDir::isRelativePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return QDir(config).filePath(QStringLiteral("autostart/") + kEntryName);
}

QString autostartProgram() {
  const QString launcher = qEnvironmentVariable("KORVEL_LAUNCHER");
  // A relative launcher is passed over like an unset one, since the entry would depend on the
  // working directory at login.
  if (!launcher.isEmpty() && QDir::isAbsolutePath(launcher)) return launcher;
  const QFileInfo program(executablePath());
  // <root>/1.2.0/korvel with <root>/current -> 1.2.0: start whatever version is current at login.
  const QDir versionDir = program.absoluteDir();
  const QFileInfo current(QDir::cleanPath(versionDir.absolutePath() + QStringLiteral("/../current")));
  // Both conditions matter: from /x/1.2.0/korvel the result is /x/current/korvel only while the
  // link resolves to 1.2.0. If it leads to 1.3.0, or is a real folder, the entry names
  // /x/1.2.0/korvel itself.
  if (current.isSymLink() && current.canonicalFilePath() == versionDir.canonicalPath()) {
    return current.absoluteFilePath() + u'/' + program.fileName();
  }
  return program.absoluteFilePath();
}

Result<QByteArray> autostartEntry(const QString& program) {
  // A line break would end the Exec line early and turn the rest of the path into a line of its
  // own.
  if (program.isEmpty() || program.contains(u'\n') || program.contains(u'\r')) {
    return fail(QStringLiteral("The program's path cannot go into an autostart entry: %1").arg(program));
  }
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Korvel\n"
                           "Comment=Start Korvel when you log in\n"
                           "Exec=%1\n"
                           "Icon=com.korvel.app\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(execArgument(program));
  return text.toUtf8();
}

Result<void> setAutostart(bool enabled, const QString& entryPath, const QString& program) {
  if (!enabled) {
    QFile entry(entryPath);
    if (entry.exists() && !entry.remove()) {
      return fail(QStringLiteral("Could not remove the autostart entry %1: %2").arg(entryPath, entry.errorString()));
    }
    return {};
  }
  // Built first, so a refused program path leaves the folder and an existing entry untouched.
  auto text = autostartEntry(program);
  if (!text) return text.failure();
  const QString dir = QFileInfo(entryPath).absolutePath();
  if (!QDir().mkpath(dir)) return fail(QStringLiteral("Could not create the folder %1").arg(dir));
  QSaveFile file(entryPath);
  // The old entry stays until commit() renames the new file over it; a failed open or short write
  // never gets that far.
  if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size() || !file.commit()) {
    return fail(QStringLiteral("Could not write the autostart entry %1: %2").arg(entryPath, file.errorString()));
  }
  // Readable by the session's autostart manager (the process umask makes new files private).
  QFile::setPermissions(entryPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  return {};
}

bool autostartEnabled(const QString& entryPath) {
  QFile entry(entryPath);
  if (!entry.open(QIODevice::ReadOnly)) return false;
  while (!entry.atEnd()) {
    // readLine keeps the newline, so without trimming the comparisons could match only on an
    // unterminated last line.
    const QByteArray line = entry.readLine().trimmed();
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  // An entry with neither line counts as on.
  return true;
}

CommandResult getAutostartCommand(AppContext&, const NoArgs&) {
  return QJsonValue(QJsonObject{{QStringLiteral("enabled"), autostartEnabled(autostartEntryPath())}});
}

CommandResult setAutostartCommand(AppContext&, const AutostartArgs& args) {
  const QString path = autostartEntryPath();
  if (auto done = setAutostart(args.enabled, path, autostartProgram()); !done) {
    miscLog()->error("[autostart] {}", done.error().toStdString());
    return done.failure();
  }
  miscLog()->info("[autostart] {} {}", args.enabled ? "wrote" : "removed", path.toStdString());
  return successResult();
}

}  // namespace korvel
