#include "app/shell_commands.h"

#include <QUrl>

#include "app/page_origin.h"
#include "core/app_context.h"

namespace korvel {

// The page may only hand web and mail addresses to the desktop: a file: or custom-scheme
// URL from page content must not start local programs.
CommandResult openExternalCommand(AppContext& ctx, const OpenExternalArgs& args) {
  const auto url = externalUrl(args.url);
  if (!url) return url.failure();
  if (auto r = ctx.services->opener->openUrl(url->toString()); !r) return r.failure();
  return nullResult();
}

CommandResult showNotificationCommand(AppContext& ctx, const NotificationArgs& args) {
  if (auto r = ctx.services->notifications->notify(args.title, args.body); !r) return r.failure();
  return nullResult();
}

}  // namespace korvel
