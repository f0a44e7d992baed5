#pragma once
// The page's Content-Security-Policy for the configured cloud mode.
#include <QString>

namespace korvel {

struct ContentPolicyHosts {
  bool localMode = true;
  QString localServices;  // host:port of the running local services (local mode)
  QString proxyOrigin;  // origin of a hosted AI proxy, if any
  QString liveHost;     // live transcription host (firebase mode)
};

QString buildContentSecurityPolicy(const ContentPolicyHosts& hosts);

}  // namespace korvel
