#pragma once
// Where the AI proxy is and how long the shared client waits for it. Start-up sets the
// address (the build's, or the local services' in local mode); tests shorten the timeouts.
// No build settings here: every file includes this through AppContext.
#include <QString>
#include <chrono>

namespace korvel {

struct ProxySettings {
  // Used unless AI_PROXY_URL is set (read on every request, used unchanged).
  QString builtInUrl;
  // connect: TCP/TLS set-up; read: the wait for the response head and every pause between
  // body reads (restarts after each read); idle: how long a pooled connection is kept.
  // There is no overall deadline.
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds read{60000};
  std::chrono::seconds idle{90};
};

}  // namespace korvel
