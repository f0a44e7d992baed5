/*
 * Delivers each event to every bridge still alive, on the main thread, whichever thread emitted
 * it.
 */
#include "app/event_hub.h"

#include "base/main_thread.h"

namespace korvel {

void EventHub::emitEvent(const QString& name, const QJsonValue& payload) {
  auto deliver = [this, name, payload] {
    // A QPointer turns null when its bridge is destroyed, so dead entries are dropped before the
    // loop dereferences them.
    bridges_.removeAll(nullptr);
    for (const auto& bridge : bridges_) bridge->broadcastEvent(name, payload);
  };
  if (onMainThread()) {
    deliver();
  } else {
    postToMain(deliver);
  }
}

}  // namespace korvel
