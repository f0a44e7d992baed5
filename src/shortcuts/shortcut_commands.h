#pragma once
// `get_shortcuts` and `set_shortcut`.
namespace korvel {
class CommandTable;
void registerShortcutCommands(CommandTable& table);
}  // namespace korvel
