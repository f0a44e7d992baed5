/*
 * Builds the policy text that limits what the page may load and connect to. Most directives are
 * fixed, and only connect-src depends on the hosts passed in. Local mode admits the local services
 * at most, and the other mode admits a list of cloud hosts. The directives are then joined with ";
 * " into one string.
 */
#include "app/content_policy.h"

#include <QStringList>

namespace korvel {

QString buildContentSecurityPolicy(const ContentPolicyHosts& hosts) {
  // These two are present in both modes. In local mode with no other host set, they are the whole
  // connect list.
  QStringList connect{QStringLiteral("'self'"), QStringLiteral("app:")};
  if (hosts.localMode) {
    // Only the port the services really listen on: other loopback servers stay out of reach.
    if (!hosts.localServices.isEmpty()) {
      connect << QStringLiteral("http://") + hosts.localServices << QStringLiteral("ws://") + hosts.localServices;
    }
  } else {
    connect << QStringLiteral("https://*.googleapis.com") << QStringLiteral("https://*.firebaseio.com")
            << QStringLiteral("wss://*.firebaseio.com") << QStringLiteral("wss://generativelanguage.googleapis.com")
            << QStringLiteral("https://*.cloudfunctions.net") << QStringLiteral("https://*.firebaseapp.com")
            << QStringLiteral("https://*.web.app") << QStringLiteral("https://*.ingest.sentry.io")
            << QStringLiteral("https://*.ingest.us.sentry.io") << QStringLiteral("https://*.ingest.de.sentry.io");
  }
  if (!hosts.proxyOrigin.isEmpty()) connect << hosts.proxyOrigin;
  if (!hosts.liveHost.isEmpty()) connect << QStringLiteral("wss://") + hosts.liveHost;
  // frame-ancestors is ignored in a <meta> policy (the page is never framed anyway).
  return QStringList{
      QStringLiteral("default-src 'self' app:"),
      QStringLiteral("script-src 'self'"),
      QStringLiteral("style-src 'self' 'unsafe-inline'"),
      QStringLiteral("img-src 'self' app: data:"),
      QStringLiteral("font-src 'self' data:"),
      QStringLiteral("connect-src ") + connect.join(QLatin1Char(' ')),
      QStringLiteral("worker-src 'self' blob:"),
      QStringLiteral("object-src 'none'"),
      QStringLiteral("base-uri 'none'"),
      QStringLiteral("form-action 'none'"),
  }.join(QStringLiteral("; "));
}

}  // namespace korvel
