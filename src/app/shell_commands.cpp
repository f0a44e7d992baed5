#include "app/shell_commands.h"

#include <QUrl>

#include "core/app_context.h"

namespace korvel {

// The page may only hand web and mail addresses to the desktop: a file: or custom-scheme
// URL from page content must not start local programs.
CommandResult openExternalCommand(AppContext& ctx, const OpenExternalArgs& args) {
  const QUrl url(args.url, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || !(scheme == QLatin1String("https") || scheme == QLatin1String("http") ||
                          scheme == QLatin1String("mailto"))) {
    return fail(QStringLiteral("Only http, https and mailto addresses can be opened: %1").arg(args.url));
  }
  if (auto r = ctx.services->opener->openUrl(url.toString()); !r) return fail(r.error());
  return nullResult();
}

CommandResult showNotificationCommand(AppContext& ctx, const NotificationArgs& args) {
  if (auto r = ctx.services->notifications->notify(args.title, args.body); !r) return fail(r.error());
  return nullResult();
}

}  // namespace korvel
