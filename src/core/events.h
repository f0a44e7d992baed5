#pragma once
// Broadcast events (backend → every window's page) and per-call stream channels.
// Both may be used from any thread; delivery happens on the main thread, in send order.
#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>

namespace korvel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Fire-and-forget: with no page loaded the event is dropped.
  virtual void emitEvent(const QString& name, const QJsonValue& payload = QJsonValue()) = 0;
};

// One call's stream channel (`onEvent`). Messages reach the page in send order and
// before the call settles. Copies share the same channel.
class Channel {
 public:
  using Sender = std::function<void(const QJsonValue&)>;
  Channel() = default;
  explicit Channel(Sender sender) : sender_(std::make_shared<Sender>(std::move(sender))) {}
  void send(const QJsonValue& message) const {
    if (sender_ && *sender_) (*sender_)(message);
  }
  bool isValid() const { return sender_ != nullptr; }

 private:
  std::shared_ptr<Sender> sender_;
};

}  // namespace korvel
