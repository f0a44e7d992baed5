#pragma once
// What every command and hotkey handler receives: the shared state, the services, the
// windows, the event sink and the async runtime. Supplied by the dispatcher, never by the page.
#include "core/app_state.h"
#include "core/events.h"
#include "core/proxy_settings.h"
#include "core/services.h"
#include "platform/platform.h"

namespace korvel {

class Runtime;
class WindowShell;

struct AppContext {
  AppState* state = nullptr;
  Services* services = nullptr;
  WindowShell* windows = nullptr;
  EventSink* events = nullptr;
  Platform* platform = nullptr;
  Runtime* runtimeThread = nullptr;
  QObject* runtime = nullptr;  // context object living in the runtime thread
  ProxySettings proxy;
};

}  // namespace korvel
