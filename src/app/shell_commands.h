/*
 * Pairs each command's argument struct, decoded by name from the page's request, with the handler
 * that takes it.
 */
#pragma once
// Services the page reaches directly: the opener and system notifications.
#include "core/command_table.h"

namespace korvel {

struct OpenExternalArgs {
  QString url;
  static OpenExternalArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("url"))}; }
};

struct NotificationArgs {
  QString title;
  QString body;
  static NotificationArgs decode(const ArgReader& r) {
    // An absent body becomes an empty string, so a title alone is enough.
    return {r.text(QStringLiteral("title")), r.optionalText(QStringLiteral("body")).value_or(QString())};
  }
};

CommandResult openExternalCommand(AppContext& ctx, const OpenExternalArgs& args);
CommandResult showNotificationCommand(AppContext& ctx, const NotificationArgs& args);

}  // namespace korvel
