/*
 * Loads the built-in prompts once, checks them strictly and fills placeholders in prompt texts.
 * catalog() reads the compiled-in resource on first use and passes it to parseCatalog, which
 * checks syntax, then duplicate keys, then the version's type and the required fields, and last
 * the version number. The duplicate check has its own scanner because the parsed document no
 * longer shows repeated keys. A failure in the built-in text ends the process, so callers of
 * catalog() have no error to handle.
 */
#include "ai/prompt_catalog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <mutex>

#include "ai/ai_log.h"

namespace korvel::ai {

namespace {

const QString kSchemaError = QStringLiteral("prompts.json must match the shared prompt schema");

// QJsonDocument keeps the last of duplicated keys silently, so the object keys are checked
// on the raw text: a small scanner over an already valid document.
class DuplicateKeyScanner {
 public:
  explicit DuplicateKeyScanner(const QByteArray& json) : s_(json) {}
  // The dotted path of the first duplicated key of the root, `system` or `tasks`, or empty.
  QString scan() {
    value(0, {});
    return duplicate_;
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  QString string() {
    const qsizetype begin = i_++;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    ++i_;
    // Decode escapes through the JSON reader itself.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + s_.mid(begin, i_ - begin) + "]");
    return doc.array().at(0).toString();
  }
  // Reads one value and leaves i_ just past it, calling itself for nested values. Depth 0 is the
  // root, and path is the dotted name of the value being read.
  void value(int depth, const QString& path) {
    skipSpace();
    if (i_ >= s_.size()) return;
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      // Only the root and the objects directly under "system" and "tasks" are checked. A repeated
      // key deeper down, as inside "tasks.refinement", is let through.
      const bool checked = depth == 0 || (depth == 1 && (path == QLatin1String("system") || path == QLatin1String("tasks")));
      QSet<QString> seen;
      for (;;) {
        skipSpace();
        if (i_ >= s_.size() || s_[i_] == '}') break;
        if (s_[i_] == ',') { ++i_; continue; }
        const QString key = string();
        const QString keyPath = path.isEmpty() ? key : path + u'.' + key;
        // Only the first duplicate is kept for the message; the scan still runs on to the end.
        if (checked && seen.contains(key) && duplicate_.isEmpty()) duplicate_ = keyPath;
        seen.insert(key);
        skipSpace();
        ++i_;  // ':'
        value(depth + 1, keyPath);
      }
      ++i_;
    } else if (c == '[') {
      ++i_;
      for (;;) {
        skipSpace();
        if (i_ >= s_.size() || s_[i_] == ']') break;
        if (s_[i_] == ',') { ++i_; continue; }
        // Elements keep the array's path but go one level deeper, so objects inside an array are
        // not checked for duplicates.
        value(depth + 1, path);
      }
      ++i_;
    } else if (c == '"') {
      string();
    } else {
      while (i_ < s_.size() && !QByteArrayView(",}] \n\r\t").contains(s_[i_])) ++i_;
    }
  }
  // Held by reference: the bytes must outlive the scanner.
  const QByteArray& s_;
  qsizetype i_ = 0;
  QString duplicate_;
};

// A missing field and one of the wrong type get different messages. An empty string is accepted.
Result<QString> requiredString(const QJsonObject& object, const QString& section, const char* key) {
  const QJsonValue v = object.value(QLatin1String(key));
  if (v.isUndefined()) return fail(QStringLiteral("%1: missing field `%2.%3`").arg(kSchemaError, section, QLatin1String(key)));
  if (!v.isString()) return fail(QStringLiteral("%1: `%2.%3` must be a string").arg(kSchemaError, section, QLatin1String(key)));
  return v.toString();
}

}  // namespace

Result<PromptCatalog> parseCatalog(const QByteArray& json) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) return fail(kSchemaError + QStringLiteral(": ") + parseError.errorString());
  if (!doc.isObject()) return fail(kSchemaError + QStringLiteral(": the document must be an object"));
  // This must follow the syntax check, because the scanner relies on valid JSON and reports no
  // syntax errors itself.
  if (const QString dup = DuplicateKeyScanner(json).scan(); !dup.isEmpty()) {
    return fail(QStringLiteral("%1: duplicate field `%2`").arg(kSchemaError, dup));
  }
  const QJsonObject root = doc.object();
  const QJsonValue version = root.value(QLatin1String("version"));
  if (version.isUndefined()) return fail(kSchemaError + QStringLiteral(": missing field `version`"));
  // A value that isn't a number becomes -1 and is refused. So is 1.5, which differs from its
  // floor, while 1.0 passes. The range check has to come before the cast to quint32 below.
  const double v = version.toDouble(-1);
  if (!version.isDouble() || v < 0 || v > 4294967295.0 || v != std::floor(v)) {
    return fail(kSchemaError + QStringLiteral(": `version` must be an unsigned 32-bit number"));
  }
  const QJsonValue system = root.value(QLatin1String("system"));
  const QJsonValue tasks = root.value(QLatin1String("tasks"));
  if (!system.isObject()) return fail(kSchemaError + QStringLiteral(": `system` must be an object"));
  if (!tasks.isObject()) return fail(kSchemaError + QStringLiteral(": `tasks` must be an object"));

  PromptCatalog catalog;
  catalog.version = quint32(v);
  const QJsonObject s = system.toObject();
  const QJsonObject t = tasks.toObject();
  const QString sys = QStringLiteral("system");
  const QString tsk = QStringLiteral("tasks");
  // One row ties a JSON key to the catalog member it fills, so a new required prompt needs a
  // member and a row. The pointers refer to locals of this function and must not leave it.
  struct Field {
    const QJsonObject* object;
    const QString* section;
    const char* key;
    QString* target;
  };
  const Field fields[] = {
      {&s, &sys, "base", &catalog.system.base},
      {&s, &sys, "chat", &catalog.system.chat},
      {&s, &sys, "transcription", &catalog.system.transcription},
      {&s, &sys, "image", &catalog.system.image},
      {&s, &sys, "userContextPrefix", &catalog.system.userContextPrefix},
      {&t, &tsk, "transcript", &catalog.tasks.transcript},
      {&t, &tsk, "multiImageNote", &catalog.tasks.multiImageNote},
      {&t, &tsk, "suggestions", &catalog.tasks.suggestions},
      {&t, &tsk, "sessionSummary", &catalog.tasks.sessionSummary},
  };
  for (const Field& f : fields) {
    Result<QString> value = requiredString(*f.object, *f.section, f.key);
    if (!value) return value.failure();
    *f.target = std::move(*value);
  }
  // Checked last, so a document of version 2 that also lacks a field reports the missing field and
  // not the version.
  if (catalog.version != 1) return fail(QStringLiteral("unsupported prompts.json version"));
  return catalog;
}

const PromptCatalog& catalog() {
  static std::once_flag once;
  static PromptCatalog instance;
  std::call_once(once, [] {
    QFile file(QStringLiteral(":/korvel/prompts.json"));
    QByteArray json;
    // If the resource can't be opened, json stays empty, fails to parse and takes the fatal path
    // below.
    if (file.open(QIODevice::ReadOnly)) json = file.readAll();
    Result<PromptCatalog> parsed = parseCatalog(json);
    if (!parsed) {
      promptsLog()->critical("{}", parsed.error().toStdString());
      qFatal("%s", qPrintable(parsed.error()));
    }
    instance = std::move(*parsed);
  });
  return instance;
}

// Later pairs also act on text put in by earlier ones: with a = "{{b}}" and then b = "x", "{{a}}"
// ends up as "x". Placeholders without a pair stay in the text.
QString render(QString text, const std::vector<std::pair<QString, QString>>& pairs) {
  for (const auto& [key, value] : pairs) {
    text.replace(QStringLiteral("{{") + key + QStringLiteral("}}"), value);
  }
  return text;
}

}  // namespace korvel::ai
