/*
 * Answers a spoken question by streaming a chat request whose fragments go straight to the
 * caller's channel. answerFinalTranscript trims the text and rejects an empty one, then leaves the
 * request to runTranscriptAnswer and wraps its full text with a timestamp. Failures come back as
 * the Result, not over the channel.
 */
#include "ai/transcript_answer.h"

#include <QDateTime>
#include <QElapsedTimer>

#include "ai/ai_log.h"
#include "ai/prompt_catalog.h"
#include "ai/proxy_client.h"
#include "base/duration.h"
#include "base/text_limits.h"

namespace korvel::ai {

QCoro::Task<Result<QString>> runTranscriptAnswer(AppContext& ctx, QString transcript, RecentContext recentContext,
                                                 Channel channel) {
  // Cut before anything else uses it, so the prompt and the character count in the log both refer
  // to the shortened text.
  transcript = truncateScalars(transcript, kTranscriptLimit);
  Result<QString> token = requireToken(*ctx.state);
  if (!token) co_return token.failure();
  const PromptCatalog& prompts = catalog();
  const QString instruction = buildSystemInstruction(*ctx.state, prompts.system.transcription);
  const QString userText = render(prompts.tasks.transcript, {{QStringLiteral("transcript"), transcript}});
  QJsonArray contents = historyContents(recentContext);
  // The transcript comes last, after the earlier conversation.
  contents.append(content(QJsonArray{textPart(userText)}));

  QElapsedTimer timer;
  timer.start();
  ProxyRequest request{QStringLiteral("chat"), contents, instruction, std::nullopt};
  OnDelta onDelta = [channel](const QString& fragment) { channel.send(fragment); };
  Result<QString> answer = co_await callProxyStream(client(ctx), *token, std::move(request), onDelta);
  aiLog()->info("[ai] live transcript answer: chars={} total={} ok={}", scalarCount(transcript),
                formatDuration(std::chrono::nanoseconds(timer.nsecsElapsed())).toStdString(), answer.ok());
  co_return answer;
}

QCoro::Task<Result<QJsonObject>> answerFinalTranscript(AppContext& ctx, QString liveTranscript,
                                                       RecentContext recentContext, Channel channel) {
  const QString transcript = liveTranscript.trimmed();
  // Tested after trimming, so a transcript of nothing but white space ends here, before the token
  // is looked at or a request is made.
  if (transcript.isEmpty()) co_return fail(kNoSpeech);
  logging::get("korvel_lib::audio")->info("[transcription] answering finalized transcript");
  Result<QString> answer = co_await runTranscriptAnswer(ctx, transcript, std::move(recentContext), std::move(channel));
  if (!answer) co_return answer.failure();
  // The time is taken once the answer is complete, in milliseconds since the epoch.
  co_return QJsonObject{{QStringLiteral("text"), *answer},
                        {QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch()}};
}

}  // namespace korvel::ai
