/*
 * Declares the AI commands with one argument struct per shape of input, several of them shared
 * between commands. A struct's decode turns the reader's named JSON arguments into typed fields,
 * and the handler then receives the finished struct. The coroutine handlers take it by value,
 * because their frame must own the arguments across suspensions, while the plain handlers finish
 * before returning and take a reference.
 */
#pragma once
// The AI commands' arguments and handlers; src/app/commands.cpp names them.
#include <QCoro/QCoroTask>
#include <QJsonArray>

#include "ai/assist_stream.h"
#include "ai/instructions.h"
#include "core/command_table.h"

namespace korvel::ai {

// The braces in decode fill fields by position and evaluate left to right, so the field order and
// the order of the reads must change together.
struct ProcessScreenshotsArgs {
  RecentContext recentContext;
  QString sessionId;
  static ProcessScreenshotsArgs decode(const ArgReader& r) {
    return {readRecentContext(r), r.text(QStringLiteral("sessionId"))};
  }
};

// onEvent carries the answer to the final transcript; the stop itself sends nothing through it
// from the handler.
struct StopTranscriptionArgs {
  RecentContext recentContext;
  QString liveTranscript;
  Channel onEvent;
  static StopTranscriptionArgs decode(const ArgReader& r) {
    return {readRecentContext(r), r.text(QStringLiteral("liveTranscript")), r.channel(QStringLiteral("onEvent"))};
  }
};

// The question's fields sit in a nested `request` object, while the channel is a top-level
// argument next to it.
struct AssistArgs {
  AssistRequest request;
  Channel onEvent;
  static AssistArgs decode(const ArgReader& r) {
    return {AssistRequest::decode(r.nested(QStringLiteral("request"))), r.channel(QStringLiteral("onEvent"))};
  }
};

// The id is the one the page chose in the assist request; the answer was admitted under it, which
// is how a cancel finds it.
struct IdArgs {
  QString id;
  static IdArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("id"))}; }
};

// Carries no id, so a chat is not something cancelAnswerCommand can address.
struct ChatArgs {
  QString message;
  RecentContext recentContext;
  Channel onEvent;
  static ChatArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("message")), readRecentContext(r), r.channel(QStringLiteral("onEvent"))};
  }
};

// Both fields are strings: swapping them in decode would still compile and would exchange question
// and answer.
struct SuggestionArgs {
  QString question;
  QString answer;
  static SuggestionArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("question")), r.text(QStringLiteral("answer"))};
  }
};

// The items stay raw JSON; decode checks that they form an array, not what the elements hold.
struct SummaryArgs {
  QString sessionId;
  QJsonArray items;
  static SummaryArgs decode(const ArgReader& r) {
    return {r.text(QStringLiteral("sessionId")), r.array(QStringLiteral("items"))};
  }
};

// Holds the user context as typed; trimming and the length limit are applied by setUserContext.
struct PromptArgs {
  QString prompt;
  static PromptArgs decode(const ArgReader& r) { return {r.text(QStringLiteral("prompt"))}; }
};

QCoro::Task<CommandResult> processScreenshotsCommand(AppContext& ctx, ProcessScreenshotsArgs args);
QCoro::Task<CommandResult> stopTranscriptionCommand(AppContext& ctx, StopTranscriptionArgs args);
QCoro::Task<CommandResult> assistCommand(AppContext& ctx, AssistArgs args);
QCoro::Task<CommandResult> chatCommand(AppContext& ctx, ChatArgs args);
QCoro::Task<CommandResult> suggestionsCommand(AppContext& ctx, SuggestionArgs args);
QCoro::Task<CommandResult> sessionSummaryCommand(AppContext& ctx, SummaryArgs args);
CommandResult cancelAnswerCommand(AppContext& ctx, const IdArgs& args);
CommandResult setUserContextCommand(AppContext& ctx, const PromptArgs& args);
CommandResult clearUserContextCommand(AppContext& ctx, const NoArgs&);
// The ids in the running-answers registry, for load and soak scripts; refused unless KORVEL_DEBUG is set.
CommandResult debugRunningAnswersCommand(AppContext& ctx, const NoArgs&);

}  // namespace korvel::ai
