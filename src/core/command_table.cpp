/*
 * Turns a command name and its JSON arguments into a call and delivers one result through a settle
 * callback. dispatch() finds the entry, and its decoder reads the arguments through an ArgReader
 * and returns a runner. A synchronous runner finishes inside dispatch(); an asynchronous one is
 * queued to the runtime thread and its result is posted back to the main thread. Bad arguments
 * travel as an ArgumentError, which dispatch() turns into a failure.
 */
#include "core/command_table.h"

#include <QCoreApplication>

#include "core/app_context.h"
#include "base/main_thread.h"

namespace korvel {

ArgReader::ArgReader(QString command, QJsonObject args, ChannelFactory channels, QString parentKey)
    : command_(std::move(command)), args_(std::move(args)), channels_(std::move(channels)), parentKey_(std::move(parentKey)) {}

// Always throws, and the readers rely on that: they convert the value right after their check. In
// a nested reader the message names both levels, as in "invalid args `request` for command `save`:
// field `title` expected a string".
void ArgReader::reject(const QString& key, const QString& reason) const {
  if (!parentKey_.isEmpty()) {
    throw ArgumentError(QStringLiteral("invalid args `%1` for command `%2`: field `%3` %4").arg(parentKey_, command_, key, reason));
  }
  throw ArgumentError(QStringLiteral("invalid args `%1` for command `%2`: %3").arg(key, command_, reason));
}

QJsonValue ArgReader::required(const QString& key) const {
  const QJsonValue v = args_.value(key);
  // An explicit null counts as missing, as it does in the optional readers.
  if (v.isUndefined() || v.isNull()) reject(key, QStringLiteral("missing required key %1").arg(key));
  return v;
}

double ArgReader::number(const QString& key) const {
  const QJsonValue v = required(key);
  if (!v.isDouble()) reject(key, QStringLiteral("expected a number"));
  return v.toDouble();
}

bool ArgReader::boolean(const QString& key) const {
  const QJsonValue v = required(key);
  if (!v.isBool()) reject(key, QStringLiteral("expected a boolean"));
  return v.toBool();
}

QString ArgReader::text(const QString& key) const {
  const QJsonValue v = required(key);
  if (!v.isString()) reject(key, QStringLiteral("expected a string"));
  return v.toString();
}

std::optional<QString> ArgReader::optionalText(const QString& key) const {
  const QJsonValue v = args_.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) reject(key, QStringLiteral("expected a string or null"));
  return v.toString();
}

QJsonObject ArgReader::object(const QString& key) const {
  const QJsonValue v = required(key);
  if (!v.isObject()) reject(key, QStringLiteral("expected an object"));
  return v.toObject();
}

QJsonArray ArgReader::array(const QString& key) const {
  const QJsonValue v = required(key);
  if (!v.isArray()) reject(key, QStringLiteral("expected an array"));
  return v.toArray();
}

QJsonValue ArgReader::value(const QString& key) const { return required(key); }

std::optional<QJsonValue> ArgReader::optionalValue(const QString& key) const {
  const QJsonValue v = args_.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  return v;
}

Channel ArgReader::channel(const QString& key) const {
  const QJsonObject marker = object(key);
  // An empty factory is rejected here because calling it would throw std::bad_function_call, which
  // dispatch() does not catch.
  if (!marker.value(QStringLiteral("__channel")).isString() || !channels_) reject(key, QStringLiteral("expected a channel"));
  return channels_(marker);
}

ArgReader ArgReader::nested(const QString& key) const {
  // The outermost key is kept at deeper levels, so an error names the top-level argument and the
  // innermost field.
  return ArgReader(command_, object(key), channels_, parentKey_.isEmpty() ? key : parentKey_);
}

QString unknownCommandError(const QString& name) { return QStringLiteral("unknown command `%1`").arg(name); }

void CommandTable::add(const QString& name, Kind kind, Decoder decoder) {
  // The check exists only in builds with asserts; elsewhere a repeated name replaces the earlier
  // entry.
  Q_ASSERT_X(!entries_.contains(name), "CommandTable", "command registered twice");
  entries_.insert(name, Entry{kind, std::move(decoder)});
}

std::optional<CommandTable::Kind> CommandTable::kind(const QString& name) const {
  auto it = entries_.constFind(name);
  if (it == entries_.constEnd()) return std::nullopt;
  return it->kind;
}

namespace {
// Settle and runner are taken by value so the coroutine frame owns them across suspensions. The
// context is only pointed to and must outlive the command.
QCoro::Task<> runAndSettle(CommandTable::Settle settle, std::function<QCoro::Task<CommandResult>(AppContext&)> runner,
                           AppContext* ctx) {
  CommandResult result = fail(QStringLiteral("command failed"));
  try {
    result = co_await runner(*ctx);
  } catch (const std::exception& e) {
    result = fail(QString::fromUtf8(e.what()));
  }
  postToMain([settle = std::move(settle), result = std::move(result)]() mutable { settle(std::move(result)); });
}
}  // namespace

void CommandTable::dispatch(AppContext& ctx, const QString& name, const QJsonObject& args,
                            const ChannelFactory& channels, Settle settle) const {
  auto it = entries_.constFind(name);
  if (it == entries_.constEnd()) {
    settle(fail(unknownCommandError(name)));
    return;
  }
  std::optional<Runner> runner;
  try {
    // Decoding happens before anything runs, so a command with bad arguments has no effect beyond
    // its error.
    runner = it->decode(ArgReader(name, args, channels));
  } catch (const ArgumentError& e) {
    settle(fail(QString::fromUtf8(e.what())));
    return;
  }
  // Runs on the calling thread, and settle is called before dispatch() returns.
  if (auto* sync = std::get_if<SyncRunner>(&*runner)) {
    settle((*sync)(ctx));
    return;
  }
  QMetaObject::invokeMethod(
      ctx.runtime,
      [settle = std::move(settle), run = std::get<AsyncRunner>(std::move(*runner)), c = &ctx]() mutable {
        // The returned task can be dropped: a QCoro task starts at once and its frame lives until
        // the coroutine ends.
        runAndSettle(std::move(settle), std::move(run), c);
      },
      Qt::QueuedConnection);
}

}  // namespace korvel
