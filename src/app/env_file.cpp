#include "app/env_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstring>

#include <unistd.h>

namespace korvel::env {

namespace {
Result<QString> unquote(const QString& raw, int lineNo) {
  const QString v = raw.trimmed();
  if (v.startsWith(QLatin1Char('\''))) {
    const auto end = v.indexOf(QLatin1Char('\''), 1);
    if (end < 0) return fail(QStringLiteral("unterminated quote on line %1").arg(lineNo));
    return v.mid(1, end - 1);
  }
  if (v.startsWith(QLatin1Char('"'))) {
    QString out;
    for (qsizetype i = 1; i < v.size(); ++i) {
      const QChar c = v.at(i);
      if (c == QLatin1Char('"')) return out;
      if (c == QLatin1Char('\\') && i + 1 < v.size()) {
        const QChar n = v.at(++i);
        out += n == QLatin1Char('n') ? QChar(u'\n') : n == QLatin1Char('t') ? QChar(u'\t') : n;
      } else {
        out += c;
      }
    }
    return fail(QStringLiteral("unterminated quote on line %1").arg(lineNo));
  }
  // Unquoted: a " #" starts a comment.
  static const QRegularExpression comment(QStringLiteral("\\s+#.*$"));
  QString out = v;
  out.remove(comment);
  return out.trimmed();
}
}  // namespace

Result<Variables> parse(const QString& text) {
  static const QRegularExpression keyPattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.]*$"));
  Variables vars;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1String("export "))) line = line.mid(7).trimmed();
    const auto eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) return fail(QStringLiteral("Error parsing line %1: expected KEY=VALUE").arg(i + 1));
    const QString key = line.left(eq).trimmed();
    if (!keyPattern.match(key).hasMatch()) {
      return fail(QStringLiteral("Error parsing line %1: invalid variable name '%2'").arg(i + 1).arg(key));
    }
    auto value = unquote(line.mid(eq + 1), i + 1);
    if (!value) return fail(QStringLiteral("Error parsing line %1: %2").arg(i + 1).arg(value.error()));
    vars.emplace_back(key, *value);
  }
  return vars;
}

bool isAllowedName(const QString& name) {
  static const QStringList exact{QStringLiteral("GOOGLE_DESKTOP_OAUTH_CLIENT_ID"),
                                 QStringLiteral("GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET"), QStringLiteral("AI_PROXY_URL"),
                                 QStringLiteral("KORVEL_DEBUG"), QStringLiteral("KORVEL_LOCALCLOUD_URL"),
                                 QStringLiteral("KORVEL_LOCALCLOUD_CLIENT_ID"),
                                 QStringLiteral("KORVEL_LOCALCLOUD_CLIENT_SECRET_FILE")};
  if (exact.contains(name)) return true;
  for (const char* prefix : {"KORVEL_AI_", "KORVEL_ASR_"}) {
    if (name.size() > qsizetype(std::strlen(prefix)) && name.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

Result<QStringList> loadFile(const QString& path) {
  const QFileInfo info(path);
  // Someone else's file (or one anybody may edit) could hand this process their settings.
  if (info.exists() && (info.ownerId() != ::geteuid() || info.permission(QFile::WriteOther))) {
    return fail(QStringLiteral("%1: not owned by this user or writable by others, ignored").arg(path));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
  auto vars = parse(QString::fromUtf8(file.readAll()));
  if (!vars) return fail(vars.error());
  QStringList ignored;
  for (const auto& [key, value] : *vars) {
    if (!isAllowedName(key)) {
      if (!ignored.contains(key)) ignored << key;
      continue;
    }
    const QByteArray k = key.toUtf8();
    if (!qEnvironmentVariableIsSet(k.constData())) qputenv(k.constData(), value.toUtf8());
  }
  return ignored;
}

QString loadForStartup(const QString& workDir) {
  auto withIgnored = [](QString line, const QStringList& ignored) {
    if (!ignored.isEmpty()) line += QStringLiteral("\n[env] Ignored names Korvel does not use: %1").arg(ignored.join(QStringLiteral(", ")));
    return line;
  };
  const QString parentEnv = QDir(workDir).filePath(QStringLiteral("../.env"));
  if (QFileInfo(parentEnv).isFile()) {
    if (auto loaded = loadFile(parentEnv)) return withIgnored(QStringLiteral("[env] Loaded ../.env"), *loaded);
  }

  QString error = QStringLiteral("path not found");
  for (QDir dir(workDir);;) {
    const QString candidate = dir.filePath(QStringLiteral(".env"));
    if (QFileInfo(candidate).isFile()) {
      auto loaded = loadFile(candidate);
      if (loaded) return withIgnored(QStringLiteral("[env] Loaded %1").arg(QDir::cleanPath(candidate)), *loaded);
      error = loaded.error();
      break;
    }
    if (!dir.cdUp()) break;
  }
  return QStringLiteral(
             "[env] No .env file found (%1) — Google desktop OAuth sign-in will report not_configured until "
             "GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.")
      .arg(error);
}

}  // namespace korvel::env
