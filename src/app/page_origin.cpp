/*
 * Decides which addresses the page windows may load and which may go to the desktop.
 * judgeNavigation returns only a verdict, and externalUrl separately checks and cleans an address
 * that is to be opened outside.
 */
#include "app/page_origin.h"

#include <QUrlQuery>

namespace korvel {

bool isAppOrigin(const QUrl& url) {
  // A port of -1 means that none was given, so the same host with an explicit port is another
  // origin.
  return url.isValid() && url.scheme() == QLatin1String("app") && url.host() == QLatin1String("localhost") &&
         url.port() == -1 && url.userInfo().isEmpty();
}

NavigationVerdict judgeNavigation(const QUrl& url, bool linkClicked, bool mainFrame) {
  if (isAppOrigin(url)) return NavigationVerdict::Allow;
  const QString scheme = url.scheme().toLower();
  // A main frame asking for an about: address falls through to Refuse.
  if (!mainFrame && scheme == QLatin1String("about")) return NavigationVerdict::Allow;
  if (linkClicked && mainFrame && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
    return NavigationVerdict::OpenExternally;
  }
  return NavigationVerdict::Refuse;
}

Result<QUrl> externalUrl(const QString& address) {
  QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || !(scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
                          scheme == QLatin1String("mailto"))) {
    return fail(QStringLiteral("Only http, https and mailto addresses can be opened: %1").arg(address));
  }
  if (scheme == QLatin1String("mailto") && url.hasQuery()) {
    // Mail programs read attach=/attachment= as local files to send along.
    QUrlQuery query(url);
    QUrlQuery kept;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyEncoded)) {
      // The name is decoded, trimmed and lowered before the comparison, so "%61ttach" and "Attach"
      // are both recognised.
      const QString name = QUrl::fromPercentEncoding(key.toUtf8()).trimmed().toLower();
      if (name == QLatin1String("attach") || name == QLatin1String("attachment")) continue;
      // Key and value stay encoded, so a %26 inside a value does not turn into a separator.
      kept.addQueryItem(key, value);
    }
    // With nothing kept, the query is removed whole, so no bare "?" is left behind.
    if (kept.isEmpty()) {
      url.setQuery(QString());
      url = url.adjusted(QUrl::RemoveQuery);
    } else {
      url.setQuery(kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
  }
  return url;
}

}  // namespace korvel
