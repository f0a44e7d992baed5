#pragma once
// The command surface: one table of name → kind → handler. Arguments are decoded from
// the page's JSON object into a typed struct before the body runs; a missing or mistyped
// key rejects with an error naming the command and the key.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

#include "core/events.h"
#include "base/result.h"

namespace korvel {

struct AppContext;
using CommandResult = Result<QJsonValue>;

// Thrown only while decoding arguments; the dispatcher turns it into the rejection text.
class ArgumentError : public std::runtime_error {
 public:
  explicit ArgumentError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Makes the Channel for a channel marker object sent by the page.
using ChannelFactory = std::function<Channel(const QJsonObject& marker)>;

class ArgReader {
 public:
  ArgReader(QString command, QJsonObject args, ChannelFactory channels = {}, QString parentKey = {});

  double number(const QString& key) const;
  bool boolean(const QString& key) const;
  QString text(const QString& key) const;
  std::optional<QString> optionalText(const QString& key) const;  // absent or null → nullopt
  QJsonObject object(const QString& key) const;
  QJsonArray array(const QString& key) const;
  QJsonValue value(const QString& key) const;  // any JSON value, but required
  std::optional<QJsonValue> optionalValue(const QString& key) const;
  Channel channel(const QString& key) const;
  // Reader for a nested object; its errors name the outer key.
  ArgReader nested(const QString& key) const;

  [[noreturn]] void reject(const QString& key, const QString& reason) const;
  const QString& command() const { return command_; }

 private:
  QJsonValue required(const QString& key) const;
  QString command_;
  QJsonObject args_;
  ChannelFactory channels_;
  QString parentKey_;
};

struct NoArgs {
  static NoArgs decode(const ArgReader&) { return {}; }
};

template <typename A>
concept DecodableArgs = requires(const ArgReader& r) {
  { A::decode(r) } -> std::same_as<A>;
};

class CommandTable {
 public:
  enum class Kind { Sync, Async };
  using Settle = std::function<void(CommandResult)>;

  template <DecodableArgs A>
  void sync(const QString& name, std::function<CommandResult(AppContext&, const A&)> handler) {
    add(name, Kind::Sync, [handler](const ArgReader& reader) -> Runner {
      A args = A::decode(reader);
      return SyncRunner([handler, args](AppContext& c) { return handler(c, args); });
    });
  }

  template <DecodableArgs A>
  void async(const QString& name, std::function<QCoro::Task<CommandResult>(AppContext&, A)> handler) {
    add(name, Kind::Async, [handler](const ArgReader& reader) -> Runner {
      A args = A::decode(reader);
      return AsyncRunner([handler, args](AppContext& c) { return handler(c, args); });
    });
  }

  bool contains(const QString& name) const { return entries_.contains(name); }
  std::optional<Kind> kind(const QString& name) const;
  QStringList names() const { return entries_.keys(); }

  // Decodes and runs a command. Sync bodies run on the calling (main) thread before this
  // returns; async bodies start on the runtime thread. settle is always called on the main
  // thread, exactly once.
  void dispatch(AppContext& ctx, const QString& name, const QJsonObject& args, const ChannelFactory& channels,
                Settle settle) const;

 private:
  using SyncRunner = std::function<CommandResult(AppContext&)>;
  using AsyncRunner = std::function<QCoro::Task<CommandResult>(AppContext&)>;
  using Runner = std::variant<SyncRunner, AsyncRunner>;
  using Decoder = std::function<Runner(const ArgReader&)>;
  struct Entry {
    Kind kind;
    Decoder decode;
  };
  void add(const QString& name, Kind kind, Decoder decoder);
  QHash<QString, Entry> entries_;
};

QString unknownCommandError(const QString& name);

// Commands answer JSON null, {success: true} and the like through these.
inline CommandResult nullResult() { return QJsonValue(QJsonValue::Null); }
inline CommandResult successResult() { return QJsonValue(QJsonObject{{QStringLiteral("success"), true}}); }

}  // namespace korvel
