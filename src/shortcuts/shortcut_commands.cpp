/*
 * Answers the commands that read and change the assignable shortcuts, building fresh settings on
 * each call and returning failures to the caller.
 */
#include "shortcuts/shortcut_commands.h"

#include "core/command_table.h"
#include "shortcuts/hotkey_actions.h"

namespace korvel {

CommandResult getShortcutsCommand(AppContext& ctx, const NoArgs&) {
  auto values = shortcutValues(shortcutSettings(ctx));
  // Unreadable settings fail the whole command; the defaults are not substituted as they are at
  // start-up.
  if (!values) return values.failure();
  QJsonObject out;
  for (const auto& [action, accelerator] : *values) out.insert(action, accelerator);
  return QJsonValue(out);
}

CommandResult setShortcutCommand(AppContext& ctx, const SetShortcutArgs& args) {
  if (auto r = setShortcut(shortcutSettings(ctx), args.action, args.shortcut); !r) return r.failure();
  return nullResult();
}

}  // namespace korvel
