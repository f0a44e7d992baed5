#pragma once
// `get_shortcuts` and `set_shortcut`: arguments and handlers (src/app/commands.cpp names them).
#include "core/command_table.h"

namespace korvel {

struct SetShortcutArgs {
  QString action;
  QString shortcut;
  static SetShortcutArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("action")), r.text(QStringLiteral("shortcut"))};
  }
};

CommandResult getShortcutsCommand(AppContext& ctx, const NoArgs&);
CommandResult setShortcutCommand(AppContext& ctx, const SetShortcutArgs& args);

}  // namespace korvel
