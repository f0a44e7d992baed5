#pragma once
// The object the page reaches over QWebChannel (published as "korvel"): invoke a command,
// receive its settlement, broadcast events and per-call channel messages.
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <functional>

namespace korvel {

class CommandTable;
struct AppContext;

class Bridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString platform READ platform CONSTANT)
  Q_PROPERTY(QJsonObject config READ config CONSTANT)

 public:
  Bridge(const CommandTable& table, AppContext& ctx, QJsonObject pageConfig, QObject* parent = nullptr);

  QString platform() const;
  QJsonObject config() const { return config_; }

  // Runs `command`; `settled` follows exactly once with the same callId. Channel markers
  // ({"__channel": id}) among the args become stream channels answered by channelMessage.
  Q_INVOKABLE void invoke(const QString& command, const QJsonObject& args, const QString& callId);
  // The page's own log lines go to the application log (target "webview").
  Q_INVOKABLE void log(const QString& level, const QString& message);

  void broadcastEvent(const QString& name, const QJsonValue& payload);

  // Where the page holding this bridge is now; invoke answers only the app's own origin.
  void setPageUrl(std::function<QUrl()> pageUrl) { pageUrl_ = std::move(pageUrl); }

 signals:
  // A failure's value is its text; errorKind names what happened where the page decides on it
  // ("rate-limit", "access-refused", "offline", "timed-out", "stopped"), else it is empty.
  void settled(const QString& callId, bool ok, const QVariant& value, const QString& errorKind);
  void broadcast(const QString& name, const QVariant& payload);
  void channelMessage(const QString& channelId, const QVariant& message);

 private:
  const CommandTable& table_;
  AppContext& ctx_;
  QJsonObject config_;
  std::function<QUrl()> pageUrl_;
};

}  // namespace korvel
