/*
 * Connects the command names to the functions that carry them out. Each entry gives a name, the
 * type of its arguments and a handler from one of the included areas, and is registered through
 * either sync or async. The handlers stay in their own areas, so this code holds only the wiring.
 * buildCommandTable fills a new table on each call and returns it by value. internalCommands
 * completes it with the names that are exempt from having a caller in the page.
 */
#include "app/commands.h"

#include "ai/ai_commands.h"
#include "ai/model_commands.h"
#include "app/shell_commands.h"
#include "audio/audio_commands.h"
#include "auth/auth_commands.h"
#include "auth/google_sign_in_command.h"
#include "screenshot/screenshot_commands.h"
#include "shortcuts/shortcut_commands.h"
#include "system/autostart.h"
#include "system/clipboard.h"
#include "system/platform_capabilities.h"
#include "system/system_commands.h"
#include "update/update_commands.h"
#include "window/window_commands.h"

namespace korvel {

// The events the backend broadcasts are listed in core/event_table.h (areas emit them).
CommandTable buildCommandTable() {
  // The names are plain strings that the compiler cannot compare with the page's calls, so
  // renaming one here means renaming it there too. The type in angle brackets belongs to the
  // handler beside it: change both together, and use NoArgs for a command without arguments.
  CommandTable t;
  // Desktop services
  t.sync<OpenExternalArgs>(QStringLiteral("open_external"), openExternalCommand);
  t.sync<NotificationArgs>(QStringLiteral("show_notification"), showNotificationCommand);

  // Overlay window
  t.sync<NoArgs>(QStringLiteral("show_main_window"), showMainWindowCommand);
  t.sync<NoArgs>(QStringLiteral("start_window_drag"), startWindowDragCommand);
  t.sync<ResizeEdgeArgs>(QStringLiteral("start_window_resize"), startWindowResizeCommand);
  t.sync<SizeStepArgs>(QStringLiteral("step_window_size"), stepWindowSizeCommand);
  t.sync<NoArgs>(QStringLiteral("hide_main_window"), hideMainWindowCommand);
  t.sync<NoArgs>(QStringLiteral("get_opacity"), getOpacityCommand);
  t.sync<SetOpacityArgs>(QStringLiteral("set_opacity"), setOpacityCommand);
  // The one async entry among the overlay window commands.
  t.async<ContentDimensionsArgs>(QStringLiteral("update_content_dimensions"), updateContentDimensionsCommand);

  // Screenshots
  t.async<NoArgs>(QStringLiteral("take_screenshot"), takeScreenshotCommand);
  // Deleting takes arguments and clearing takes none, so the two stay separate commands.
  t.sync<DeleteArgs>(QStringLiteral("delete_screenshot"), deleteScreenshotCommand);
  t.sync<NoArgs>(QStringLiteral("clear_screenshots"), clearScreenshotsCommand);

  // Shortcuts
  t.sync<NoArgs>(QStringLiteral("get_shortcuts"), getShortcutsCommand);
  t.sync<SetShortcutArgs>(QStringLiteral("set_shortcut"), setShortcutCommand);

  // System: permissions, workspace, quit, export
  t.sync<NoArgs>(QStringLiteral("get_media_permission_status"), mediaPermissionStatusCommand);
  // Microphone and screen capture are requested by separate commands, while one status command
  // without arguments serves the group.
  t.sync<NoArgs>(QStringLiteral("request_microphone_permission"), requestMicrophoneCommand);
  t.sync<NoArgs>(QStringLiteral("request_screen_capture_permission"), requestScreenCaptureCommand);
  t.sync<SettingsArgs>(QStringLiteral("open_media_permission_settings"), openPermissionSettingsCommand);
  t.sync<WorkspaceArgs>(QStringLiteral("open_workspace"), openWorkspaceCommand);
  t.sync<NoArgs>(QStringLiteral("quit_app"), quitCommand);
  t.sync<ClipboardArgs>(QStringLiteral("copy_to_clipboard"), copyToClipboardCommand);
  // Saving an export is the only async command in this system group.
  t.async<ExportArgs>(QStringLiteral("save_text_export"), saveTextExportCommand);
  t.sync<PathArgs>(QStringLiteral("show_in_folder"), showInFolderCommand);
  t.sync<NoArgs>(QStringLiteral("get_autostart"), getAutostartCommand);
  t.sync<AutostartArgs>(QStringLiteral("set_autostart"), setAutostartCommand);
  t.sync<NoArgs>(QStringLiteral("get_platform_capabilities"), platformCapabilitiesCommand);

  // Updates
  t.async<NoArgs>(QStringLiteral("signed_update_status"), signedUpdateStatusCommand);
  // The source query is sync, while the status and install commands around it are async.
  t.sync<NoArgs>(QStringLiteral("get_update_source"), updateSourceCommand);
  t.async<InstallArgs>(QStringLiteral("install_signed_update"), installSignedUpdateCommand);

  // Audio capture
  t.async<audio::StartArgs>(QStringLiteral("start_transcription_capture"), audio::startCaptureCommand);
  // Chunks and streams are read through separate commands with separate handlers, so a change to
  // one does not carry over to the other.
  t.async<NoArgs>(QStringLiteral("read_transcription_chunks"), audio::readChunksCommand);
  t.async<NoArgs>(QStringLiteral("read_transcription_streams"), audio::readStreamsCommand);
  // Cancelling is handled by the audio area and takes no arguments. The other way to end a
  // capture, stop_transcription_capture, is registered with the AI answers below.
  t.async<NoArgs>(QStringLiteral("cancel_transcription_capture"), audio::cancelCaptureCommand);
  t.async<NoArgs>(QStringLiteral("list_audio_input_devices"), audio::listDevicesCommand);

  // AI answers
  t.async<ai::ProcessScreenshotsArgs>(QStringLiteral("process_screenshots"), ai::processScreenshotsCommand);
  // Starting a capture belongs to audio:: but stopping it belongs to ai:: and carries arguments of
  // its own. A change to how a capture ends therefore has to consider both areas.
  t.async<ai::StopTranscriptionArgs>(QStringLiteral("stop_transcription_capture"), ai::stopTranscriptionCommand);
  t.async<ai::AssistArgs>(QStringLiteral("assist_stream"), ai::assistCommand);
  // Cancelling is sync, unlike the commands that produce answers, and takes ai::IdArgs.
  t.sync<ai::IdArgs>(QStringLiteral("cancel_answer"), ai::cancelAnswerCommand);
  t.sync<NoArgs>(QStringLiteral("debug_running_answers"), ai::debugRunningAnswersCommand);
  // The page's name and the handler's name differ here: gemini_chat_stream leads to
  // ai::chatCommand, so search for both when tracing a call.
  t.async<ai::ChatArgs>(QStringLiteral("gemini_chat_stream"), ai::chatCommand);
  t.async<ai::SuggestionArgs>(QStringLiteral("generate_suggestions"), ai::suggestionsCommand);
  t.async<ai::SummaryArgs>(QStringLiteral("generate_session_summary"), ai::sessionSummaryCommand);
  t.sync<ai::PromptArgs>(QStringLiteral("set_user_context"), ai::setUserContextCommand);
  t.sync<NoArgs>(QStringLiteral("clear_user_context"), ai::clearUserContextCommand);

  // The model and recogniser of the local services
  t.async<NoArgs>(QStringLiteral("get_model_settings"), ai::getModelSettingsCommand);
  // list_models and test_model_connection share ModelFormArgs, so a field changed there reaches
  // both. Saving has its own type, SaveModelArgs.
  t.async<ai::ModelFormArgs>(QStringLiteral("list_models"), ai::listModelsCommand);
  t.async<ai::ModelFormArgs>(QStringLiteral("test_model_connection"), ai::testModelConnectionCommand);
  t.async<ai::SaveModelArgs>(QStringLiteral("save_model_settings"), ai::saveModelSettingsCommand);

  // Sign-in
  t.sync<TokenArgs>(QStringLiteral("auth_set_token"), setAuthTokenCommand);
  // The interactive sign-in is async and needs no arguments, whereas auth_set_token above is sync
  // and receives its data in TokenArgs.
  t.async<NoArgs>(QStringLiteral("google_oauth_sign_in"), googleOAuthSignInCommand);
  return t;
}

// An empty list means that no command is exempt. One that is added to the table without a caller
// in the page has to be named here as well.
QStringList internalCommands() {
  // The page calls every command today.
  return {};
}

}  // namespace korvel
