#include "app/commands.h"

#include "ai/ai_commands.h"
#include "app/shell_commands.h"
#include "auth/auth_commands.h"
#include "audio/audio_commands.h"
#include "screenshot/screenshot_commands.h"
#include "shortcuts/shortcut_commands.h"
#include "system/system_commands.h"
#include "update/update_commands.h"
#include "window/window_commands.h"

namespace korvel {

CommandTable buildCommandTable() {
  CommandTable table;
  registerShellCommands(table);
  registerWindowCommands(table);
  registerScreenshotCommands(table);
  registerShortcutCommands(table);
  registerSystemCommands(table);
  registerUpdateCommands(table);
  registerAudioCommands(table);
  registerAiCommands(table);
  registerAuthCommands(table);
  return table;
}

}  // namespace korvel
