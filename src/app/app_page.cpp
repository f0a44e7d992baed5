/*
 * Decides each navigation of a web page through judgeNavigation: allow it, hand the address to the
 * external opener, or refuse it with a log line.
 */
#include "app/app_page.h"

#include "app/page_origin.h"
#include "base/logging.h"

namespace korvel {

AppPage::AppPage(QWebEngineProfile* profile, OpenExternal openExternal, QObject* parent)
    : QWebEnginePage(profile, parent), openExternal_(std::move(openExternal)) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  switch (judgeNavigation(url, type == NavigationTypeLinkClicked, isMainFrame)) {
    case NavigationVerdict::Allow:
      return true;
    case NavigationVerdict::OpenExternally:
      // The page itself stays put even when no opener was given.
      if (openExternal_) openExternal_(url);
      return false;
    case NavigationVerdict::Refuse:
      break;
  }
  // Query and user info can carry private values, so they are stripped before logging.
  logging::get("webview")->warn("[webview] Refused navigation away from the app: {}",
                                url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toStdString());
  return false;
}

}  // namespace korvel
