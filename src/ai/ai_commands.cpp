/*
 * Adapts the page's AI commands to the functions that do the work: each handler passes its decoded
 * arguments on and turns what comes back into a CommandResult. Answers that stream reach the page
 * through args.onEvent while the command is still running, and the command's own result follows at
 * the end. Cancelling is a separate command that finds the running answer by its id in the shared
 * state.
 */
#include "ai/ai_commands.h"

#include "ai/assist_stream.h"
#include "ai/chat_stream.h"
#include "ai/instructions.h"
#include "ai/running_answers.h"
#include "ai/screenshot_analysis.h"
#include "ai/suggestions.h"
#include "ai/transcript_answer.h"
#include "core/app_context.h"
#include "audio/capture_stop.h"

namespace korvel {

namespace {

// Keeps the failure whole, so its kind (stopped, rate limit) is passed on together with its
// message.
CommandResult textResult(const Result<QString>& r) {
  if (!r) return r.failure();
  return QJsonValue(*r);
}

}  // namespace

namespace ai {

// There is no failure branch here: whatever went wrong has to be read from the result's JSON.
QCoro::Task<CommandResult> processScreenshotsCommand(AppContext& ctx, ProcessScreenshotsArgs args) {
  ScreenshotProcessResult result = co_await processScreenshots(ctx, std::move(args.recentContext), args.sessionId);
  co_return QJsonValue(result.toJson());
}

QCoro::Task<CommandResult> stopTranscriptionCommand(AppContext& ctx, StopTranscriptionArgs args) {
  // Capture stops before the answer is asked for; if stopping fails, the command ends there and no
  // answer is started.
  Result<void> stopped = co_await stopCaptureHalf(ctx);
  if (!stopped) co_return stopped.failure();
  Result<QJsonObject> answer =
      co_await answerFinalTranscript(ctx, args.liveTranscript, std::move(args.recentContext), args.onEvent);
  if (!answer) co_return answer.failure();
  co_return QJsonValue(*answer);
}

QCoro::Task<CommandResult> assistCommand(AppContext& ctx, AssistArgs args) {
  co_return textResult(co_await assistStream(ctx, std::move(args.request), args.onEvent));
}

QCoro::Task<CommandResult> chatCommand(AppContext& ctx, ChatArgs args) {
  co_return textResult(co_await runChat(ctx, args.message, std::move(args.recentContext), args.onEvent));
}

QCoro::Task<CommandResult> suggestionsCommand(AppContext& ctx, SuggestionArgs args) {
  // The generated value is wrapped as it is, so this command has no failure of its own to report.
  co_return QJsonValue(co_await generateSuggestions(ctx, args.question, args.answer));
}

QCoro::Task<CommandResult> sessionSummaryCommand(AppContext& ctx, SummaryArgs args) {
  co_return QJsonValue(co_await generateSessionSummary(ctx, args.sessionId, args.items));
}

// Stops the answer now and once more from the runtime thread's queue. It reports no error for an
// id that is not running, since the result of cancelAnswer is not looked at.
CommandResult cancelAnswerCommand(AppContext& ctx, const IdArgs& args) {
  cancelAnswer(*ctx.state, args.id);
  // An assist sent just before may still wait on the runtime thread's queue, not yet admitted: a
  // second pass queued behind it stops it there. A later re-send of this id queues after that pass.
  QMetaObject::invokeMethod(
      ctx.runtime, [state = ctx.state, id = args.id] { cancelAnswer(*state, id); }, Qt::QueuedConnection);
  return nullResult();
}

CommandResult debugRunningAnswersCommand(AppContext& ctx, const NoArgs&) {
  if (!qEnvironmentVariableIsSet("KORVEL_DEBUG")) return fail(QStringLiteral("Debug commands need KORVEL_DEBUG."));
  // The ids are copied into the array inside the callback, so no reference to a registry entry
  // leaves it.
  return QJsonValue(ctx.state->running_answers.with([](const auto& answers) {
    QJsonArray ids;
    for (const auto& entry : answers) ids.append(entry.first);
    return ids;
  }));
}

// A blank prompt clears the context, and one that is too long is cut without an error. The change
// counts from the next system instruction that is built; an answer already under way keeps its
// own.
CommandResult setUserContextCommand(AppContext& ctx, const PromptArgs& args) {
  setUserContext(*ctx.state, args.prompt);
  return successResult();
}

CommandResult clearUserContextCommand(AppContext& ctx, const NoArgs&) {
  clearUserContext(*ctx.state);
  return successResult();
}

}  // namespace ai

}  // namespace korvel
