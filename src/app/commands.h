#pragma once
#include <QStringList>

#include "core/command_table.h"

namespace korvel {

// Every backend command with its handler.
CommandTable buildCommandTable();

// Commands in the table that the page never calls, on purpose (reached by other means or
// kept for pages to come). The command-name test holds the page and this list to the table.
QStringList internalCommands();

}  // namespace korvel
