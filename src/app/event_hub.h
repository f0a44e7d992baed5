#pragma once
// Broadcasts events to the bridge of every window's page.
#include <QList>
#include <QPointer>

#include "app/bridge.h"
#include "core/events.h"

namespace korvel {

class EventHub : public EventSink {
 public:
  void addBridge(Bridge* bridge) { bridges_.append(bridge); }
  void emitEvent(const QString& name, const QJsonValue& payload = QJsonValue()) override;

 private:
  QList<QPointer<Bridge>> bridges_;  // main thread only
};

}  // namespace korvel
