#pragma once
#include "core/command_table.h"

namespace korvel {
// Every backend command, one registration per area.
CommandTable buildCommandTable();
}  // namespace korvel
