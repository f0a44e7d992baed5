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

using ai::RecentContext;

struct ProcessScreenshotsArgs {
  RecentContext recentContext;
  QString sessionId;
  static ProcessScreenshotsArgs decode(const ArgReader& r) {
    return {ai::readRecentContext(r), r.text(QStringLiteral("sessionId"))};
  }
};

struct StopTranscriptionArgs {
  RecentContext recentContext;
  QString liveTranscript;
  Channel onEvent;
  static StopTranscriptionArgs decode(const ArgReader& r) {
    return {ai::readRecentContext(r), r.text(QStringLiteral("liveTranscript")), r.channel(QStringLiteral("onEvent"))};
  }
};

struct AssistArgs {
  ai::AssistRequest request;
  Channel onEvent;
  static AssistArgs decode(const ArgReader& r) {
    return {ai::AssistRequest::decode(r.nested(QStringLiteral("request"))), r.channel(QStringLiteral("onEvent"))};
  }
};

struct IdArgs {
  QString id;
  static IdArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("id"))}; }
};

struct ChatArgs {
  QString message;
  RecentContext recentContext;
  Channel onEvent;
  static ChatArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("message")), ai::readRecentContext(r), r.channel(QStringLiteral("onEvent"))};
  }
};

struct SuggestionArgs {
  QString question;
  QString answer;
  static SuggestionArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("question")), r.text(QStringLiteral("answer"))};
  }
};

struct SummaryArgs {
  QString sessionId;
  QJsonArray items;
  static SummaryArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("sessionId")), r.array(QStringLiteral("items"))};
  }
};

struct PromptArgs {
  QString prompt;
  static PromptArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("prompt"))}; }
};

CommandResult textResult(const Result<QString>& r) {
  if (!r) return fail(r.error());
  return QJsonValue(*r);
}

QCoro::Task<CommandResult> processScreenshots(AppContext& ctx, ProcessScreenshotsArgs args) {
  ai::ScreenshotProcessResult result = co_await ai::processScreenshots(ctx, std::move(args.recentContext), args.sessionId);
  co_return QJsonValue(result.toJson());
}

QCoro::Task<CommandResult> stopTranscriptionCapture(AppContext& ctx, StopTranscriptionArgs args) {
  Result<void> stopped = co_await stopCaptureHalf(ctx);
  if (!stopped) co_return fail(stopped.error());
  Result<QJsonObject> answer =
      co_await ai::answerFinalTranscript(ctx, args.liveTranscript, std::move(args.recentContext), args.onEvent);
  if (!answer) co_return fail(answer.error());
  co_return QJsonValue(*answer);
}

QCoro::Task<CommandResult> assistStream(AppContext& ctx, AssistArgs args) {
  co_return textResult(co_await ai::assistStream(ctx, std::move(args.request), args.onEvent));
}

QCoro::Task<CommandResult> chatStream(AppContext& ctx, ChatArgs args) {
  co_return textResult(co_await ai::runChat(ctx, args.message, std::move(args.recentContext), args.onEvent));
}

QCoro::Task<CommandResult> suggestions(AppContext& ctx, SuggestionArgs args) {
  co_return QJsonValue(co_await ai::generateSuggestions(ctx, args.question, args.answer));
}

QCoro::Task<CommandResult> sessionSummary(AppContext& ctx, SummaryArgs args) {
  co_return QJsonValue(co_await ai::generateSessionSummary(ctx, args.sessionId, args.items));
}

}  // namespace

void registerAiCommands(CommandTable& table) {
  table.async<ProcessScreenshotsArgs>(QStringLiteral("process_screenshots"), processScreenshots);
  table.async<StopTranscriptionArgs>(QStringLiteral("stop_transcription_capture"), stopTranscriptionCapture);
  table.async<AssistArgs>(QStringLiteral("assist_stream"), assistStream);
  table.sync<IdArgs>(QStringLiteral("cancel_answer"), [](AppContext& ctx, const IdArgs& args) -> CommandResult {
    ai::cancelAnswer(*ctx.state, args.id);
    return nullResult();
  });
  table.async<ChatArgs>(QStringLiteral("gemini_chat_stream"), chatStream);
  table.async<SuggestionArgs>(QStringLiteral("generate_suggestions"), suggestions);
  table.async<SummaryArgs>(QStringLiteral("generate_session_summary"), sessionSummary);
  table.sync<PromptArgs>(QStringLiteral("set_user_context"), [](AppContext& ctx, const PromptArgs& args) -> CommandResult {
    ai::setUserContext(*ctx.state, args.prompt);
    return successResult();
  });
  table.sync<NoArgs>(QStringLiteral("clear_user_context"), [](AppContext& ctx, const NoArgs&) -> CommandResult {
    ai::clearUserContext(*ctx.state);
    return successResult();
  });
}

}  // namespace korvel
