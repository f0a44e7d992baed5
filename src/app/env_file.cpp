/*
 * Reads a .env file into the process environment and reports where endpoint addresses came from.
 * loadForStartup picks the file, loadFile checks its owner and mode, parse splits it into pairs,
 * and each pair then passes the name, already-set and loopback tests before it is set.
 * endpointOverrides reads the environment afterwards and uses the list of names set from the file
 * to tell the two sources apart. The environment is shared by the whole process, so loading
 * belongs at start-up, before other threads read it.
 */
#include "app/env_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>
#include <cstring>

#include <unistd.h>

namespace korvel::env {

namespace {
// The first character after trimming selects the form: single quote, double quote or plain. Text
// after a closing quote is dropped, so 'a b' # note gives a b.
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
      // Taking the next character here keeps an escaped quote from ending the value: "a\"b" gives
      // a"b. An escape other than \n or \t yields the character itself.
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
  // The # needs white space before it to start a comment, so a#b stays whole while a #b becomes a.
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
    // Trimming also removes the carriage return of files with Windows line ends.
    QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // "export " is 7 characters long. The second trim allows more spaces before the name.
    if (line.startsWith(QLatin1String("export "))) line = line.mid(7).trimmed();
    const auto eq = line.indexOf(QLatin1Char('='));
    // Covers both a line without "=" (-1) and one with nothing before it (0).
    if (eq <= 0) return fail(QStringLiteral("Error parsing line %1: expected KEY=VALUE").arg(i + 1));
    const QString key = line.left(eq).trimmed();
    if (!keyPattern.match(key).hasMatch()) {
      return fail(QStringLiteral("Error parsing line %1: invalid variable name '%2'").arg(i + 1).arg(key));
    }
    auto value = unquote(line.mid(eq + 1), i + 1);
    if (!value) return fail(QStringLiteral("Error parsing line %1: %2").arg(i + 1).arg(value.error()));
    // Repeated keys are all kept in file order, and loadFile decides which one counts.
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
    // The name must be longer than the prefix, so KORVEL_AI_ alone is not accepted but KORVEL_AI_X
    // is.
    if (name.size() > qsizetype(std::strlen(prefix)) && name.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

bool isEndpointName(const QString& name) {
  if (name == QLatin1String("AI_PROXY_URL") || name == QLatin1String("KORVEL_LOCALCLOUD_URL")) return true;
  // KORVEL_AI_BASE_URL counts as an endpoint and KORVEL_AI_MODEL does not.
  return isAllowedName(name) && name.endsWith(QLatin1String("_URL"));
}

bool isLoopbackUrl(const QString& url) {
  const QUrl u(url.trimmed(), QUrl::StrictMode);
  if (!u.isValid() || u.isRelative()) return false;
  if (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) return false;
  const QString host = u.host();  // lower case, IPv6 without brackets
  if (host == QLatin1String("localhost")) return true;
  QHostAddress address;
  // setAddress accepts only literal addresses and looks nothing up. A host name other than
  // localhost is therefore refused even if it resolves to this machine.
  return address.setAddress(host) && address.isLoopback();
}

QString displayUrl(const QString& url) {
  const QUrl u(url.trimmed());
  if (!u.isValid() || u.isEmpty()) return QStringLiteral("(not an address)");
  // Scheme, host, port and path remain. The removed parts are where passwords and keys are
  // commonly carried.
  return u.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

Result<FileLoad> loadFile(const QString& path) {
  const QFileInfo info(path);
  // Someone else's file (or one anybody may edit) could hand this process their settings.
  if (info.exists() && (info.ownerId() != ::geteuid() || info.permission(QFile::WriteOther))) {
    return fail(QStringLiteral("%1: not owned by this user or writable by others, ignored").arg(path));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
  // The whole text is parsed before anything is set, so one invalid line leaves the environment
  // unchanged.
  auto vars = parse(QString::fromUtf8(file.readAll()));
  if (!vars) return vars.failure();
  FileLoad load;
  auto note = [](QStringList& list, const QString& key) {
    if (!list.contains(key)) list << key;
  };
  for (const auto& [key, value] : *vars) {
    if (!isAllowedName(key)) {
      note(load.ignored, key);
      continue;
    }
    const QByteArray k = key.toUtf8();
    // This also settles repeated keys: after A=1 is set, a later A=2 finds A present and is
    // skipped. Such names enter none of the three lists, and because the test comes before the
    // endpoint test, an endpoint that is already set is not reported as refused.
    if (qEnvironmentVariableIsSet(k.constData())) continue;  // the environment wins
    if (isEndpointName(key) && !isLoopbackUrl(value)) {
      note(load.refused, key);
      continue;
    }
    qputenv(k.constData(), value.toUtf8());
    note(load.set, key);
  }
  return load;
}

StartupLoad loadForStartup(const QString& workDir) {
  auto loaded = [](const QString& shownAs, const QString& path, const FileLoad& load) {
    QString line = QStringLiteral("[env] Loaded %1").arg(shownAs);
    if (!load.ignored.isEmpty()) {
      line += QStringLiteral("\n[env] Ignored names Korvel does not use: %1").arg(load.ignored.join(QStringLiteral(", ")));
    }
    if (!load.refused.isEmpty()) {
      line += QStringLiteral(
                  "\n[env] Ignored %1: a .env file may point them only at this computer (127.0.0.1, ::1, localhost); "
                  "set them in the environment to use another address")
                  .arg(load.refused.join(QStringLiteral(", ")));
    }
    return StartupLoad{line, path, load.set};
  };
  const QString parentEnv = QDir(workDir).filePath(QStringLiteral("../.env"));
  if (QFileInfo(parentEnv).isFile()) {
    // The parent's file is tried before workDir's own. If it fails to load, the search below still
    // runs, and it meets the same file again when workDir has no .env.
    if (auto load = loadFile(parentEnv)) return loaded(QStringLiteral("../.env"), QDir::cleanPath(parentEnv), *load);
  }

  QString error = QStringLiteral("path not found");
  for (QDir dir(workDir);;) {
    const QString candidate = dir.filePath(QStringLiteral(".env"));
    if (QFileInfo(candidate).isFile()) {
      auto load = loadFile(candidate);
      if (load) return loaded(QDir::cleanPath(candidate), QDir::cleanPath(candidate), *load);
      error = load.error();
      // The nearest file decides: if it cannot be loaded, folders further up are not tried and its
      // error goes into the report.
      break;
    }
    // cdUp fails at the root folder, which ends the walk.
    if (!dir.cdUp()) break;
  }
  return {QStringLiteral(
              "[env] No .env file found (%1) — Google desktop OAuth sign-in will report not_configured until "
              "GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.")
              .arg(error),
          {},
          {}};
}

std::vector<EndpointOverride> endpointOverrides(const QString& envFile, const QStringList& fromFile) {
  // A snapshot of the current environment, so names set by loadForStartup appear only if it ran
  // before.
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  QStringList names;
  for (const QString& name : environment.keys()) {
    if (isEndpointName(name)) names << name;
  }
  // The environment has no useful order of its own, and sorting keeps the list steady between
  // runs.
  names.sort();
  std::vector<EndpointOverride> out;
  for (const QString& name : names) {
    // loadFile lists a name as set only when it was absent before, so finding it in fromFile means
    // the file supplied the value.
    out.push_back({name, displayUrl(environment.value(name)),
                   fromFile.contains(name) ? envFile : QStringLiteral("the environment")});
  }
  return out;
}

}  // namespace korvel::env
