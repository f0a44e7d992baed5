#include "shortcuts/shortcut_commands.h"

#include "core/command_table.h"
#include "shortcuts/hotkey_actions.h"

namespace korvel {

namespace {

struct SetShortcutArgs {
  QString action;
  QString shortcut;
  static SetShortcutArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("action")), r.text(QStringLiteral("shortcut"))};
  }
};

CommandResult getShortcuts(AppContext& ctx, const NoArgs&) {
  auto values = shortcutValues(shortcutSettings(ctx));
  if (!values) return fail(values.error());
  QJsonObject out;
  for (const auto& [action, accelerator] : *values) out.insert(action, accelerator);
  return QJsonValue(out);
}

CommandResult setShortcutCommand(AppContext& ctx, const SetShortcutArgs& args) {
  if (auto r = setShortcut(shortcutSettings(ctx), args.action, args.shortcut); !r) return fail(r.error());
  return nullResult();
}

}  // namespace

void registerShortcutCommands(CommandTable& table) {
  table.sync<NoArgs>(QStringLiteral("get_shortcuts"), getShortcuts);
  table.sync<SetShortcutArgs>(QStringLiteral("set_shortcut"), setShortcutCommand);
}

}  // namespace korvel
