#pragma once
#include "core/command_table.h"

namespace korvel {
// process_screenshots, stop_transcription_capture, assist_stream, cancel_answer,
// gemini_chat_stream, generate_suggestions, generate_session_summary,
// set_user_context, clear_user_context.
void registerAiCommands(CommandTable& table);
}  // namespace korvel
