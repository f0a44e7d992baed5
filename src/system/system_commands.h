#pragma once
// Commands through which the page reaches the operating system: permissions, settings
// panes, the workspace window, quitting and saving an export.
namespace korvel {

class CommandTable;

void registerSystemCommands(CommandTable& table);

}  // namespace korvel
