#pragma once
// The app's own page: what the page windows may navigate to and which addresses may be
// handed to the desktop.
#include <QString>
#include <QUrl>

#include "base/result.h"

namespace korvel {

// app://localhost, the only origin the bridge answers.
bool isAppOrigin(const QUrl& url);

enum class NavigationVerdict { Allow, Refuse, OpenExternally };

// Page windows stay on the app's origin. A clicked http(s) link opens in the desktop's
// browser instead; everything else (scripted navigation, file:, other schemes) is refused.
// Subframes may also load about:blank / about:srcdoc.
NavigationVerdict judgeNavigation(const QUrl& url, bool linkClicked, bool mainFrame);

// An address the desktop may open: http, https or mailto only; a mailto: loses its
// attachment parameters so a page cannot make the mail program attach local files.
Result<QUrl> externalUrl(const QString& address);

}  // namespace korvel
