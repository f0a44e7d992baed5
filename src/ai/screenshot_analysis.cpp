/*
 * Turns the queued screenshots into one streamed request and reports the outcome both as events
 * and as a returned reason. A run claims the in-flight flag, takes a snapshot of the queue, checks
 * the token, reads the files on the blocking pool, then streams the answer. Listeners get a start
 * event, one event per fragment and a closing success or error; failures before the request give
 * an error without a start. Queue entries and files are removed only after a successful answer, so
 * a failed run can be repeated with the same screenshots.
 */
#include "ai/screenshot_analysis.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include "ai/ai_log.h"
#include "ai/prompt_catalog.h"
#include "ai/proxy_client.h"
#include "base/duration.h"
#include "core/event_table.h"
#include "core/runtime.h"

namespace korvel::ai {

namespace {

// What one pass over the files yields. `kept` equals the number of parts, while duplicates and
// failures are counted apart from it.
struct ReadImages {
  QJsonArray parts;
  QStringList failures;
  int kept = 0;
  int duplicates = 0;
  qsizetype base64Bytes = 0;
};

ReadImages readImages(const QStringList& paths) {
  ReadImages out;
  std::vector<QByteArray> kept;
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      out.failures << path + QStringLiteral(": ") + file.errorString();
      continue;
    }
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got and has no way to report an error, so a read that broke off
    // shows only in the file's error state. Without this test a truncated image would be sent.
    if (file.error() != QFileDevice::NoError) {
      out.failures << path + QStringLiteral(": ") + file.errorString();
      continue;
    }
    // Compares whole contents, not paths, so the same picture saved under two names is sent once.
    // For files A, A, B this ends with kept 2 and duplicates 1. The first copy keeps its place in
    // the order.
    if (std::find(kept.begin(), kept.end(), bytes) != kept.end()) {
      ++out.duplicates;
      continue;
    }
    const QJsonObject part = imagePart(bytes);
    // Base64 writes 4 characters for every 3 bytes begun: 10 bytes give (10 + 2) / 3 = 4 groups,
    // so 16 characters. The sum is used only for the log line.
    out.base64Bytes += (bytes.size() + 2) / 3 * 4;
    out.parts.append(part);
    kept.push_back(std::move(bytes));
  }
  out.kept = int(kept.size());
  return out;
}

QJsonObject sessionPayload(const QString& sessionId) { return QJsonObject{{QStringLiteral("session_id"), sessionId}}; }

void emitError(AppContext& ctx, const QString& sessionId, const Error& error) {
  QJsonObject payload = sessionPayload(sessionId);
  payload.insert(QStringLiteral("error"), error.message);
  // The key is left out when the error kind has no name, so a listener must treat `kind` as
  // optional.
  if (const QString kind = errorKindName(error.kind); !kind.isEmpty()) payload.insert(QStringLiteral("kind"), kind);
  emitEvent(ctx.events, event::solutionError, payload);
}

// Carries a single fragment, not the text so far; a listener has to join them itself. The other
// fields are empty in each of these events.
QJsonObject problemExtracted(const QString& sessionId, const QString& fragment) {
  QJsonObject payload = sessionPayload(sessionId);
  payload.insert(QStringLiteral("constraints"), QJsonArray());
  payload.insert(QStringLiteral("input_format"), QJsonObject());
  payload.insert(QStringLiteral("output_format"), QJsonObject());
  payload.insert(QStringLiteral("problem_statement"), fragment);
  payload.insert(QStringLiteral("test_cases"), QJsonArray());
  return payload;
}

// Resets analyze_in_flight on every exit.
struct InFlight {
  std::atomic<bool>& flag;
  ~InFlight() { flag = false; }
};

}  // namespace

QJsonObject ScreenshotProcessResult::toJson() const {
  return QJsonObject{{QStringLiteral("success"), success},
                     {QStringLiteral("reason"), reason ? QJsonValue(*reason) : QJsonValue(QJsonValue::Null)}};
}

ScreenshotProcessResult skipped(const QString& reason) { return {false, reason}; }

QCoro::Task<ScreenshotProcessResult> processScreenshots(AppContext& ctx, RecentContext recentContext, QString sessionId) {
  AppState& state = *ctx.state;
  // The exchange tests and claims the flag in one atomic step, so two requests arriving together
  // cannot both pass.
  if (state.analyze_in_flight.exchange(true)) {
    aiLog()->debug("[ai] Ignoring analyze request — one is already in flight");
    co_return skipped(QStringLiteral("already_in_flight"));
  }
  // Built only after the claim succeeded. Placed above the check, it would clear the flag of the
  // run in progress when a refused call returns.
  InFlight guard{state.analyze_in_flight};

  // The rest of the run works from this copy, since the queue may change while the coroutine is
  // suspended.
  const QStringList snapshot = state.screenshot_queue.get();
  if (snapshot.isEmpty()) {
    emitEvent(ctx.events, event::processingNoScreenshots);
    co_return skipped(QStringLiteral("empty_queue"));
  }
  Result<QString> token = requireToken(state);
  if (!token) {
    emitError(ctx, sessionId, token.failure());
    co_return skipped(QStringLiteral("not_authenticated"));
  }

  // Await named locals only: g++ 12 miscompiles temporaries inside co_await.
  QFuture<ReadImages> reading = QtConcurrent::run(ctx.runtimeThread->blockingPool(), readImages, snapshot);
  const ReadImages images = co_await reading;
  // A duplicate needs an earlier kept image, so zero kept means that each path failed and
  // `failures` holds a message for each. One readable image is enough to go on.
  if (images.kept == 0) {
    emitError(ctx, sessionId, fail(QStringLiteral("Failed to read screenshot(s): ") + images.failures.join(QStringLiteral("; "))));
    co_return skipped(QStringLiteral("unreadable_images"));
  }
  if (images.duplicates > 0) aiLog()->info("[ai] omitted {} exact duplicate screenshot(s)", images.duplicates);
  const qsizetype payloadKb = images.base64Bytes / 1024;

  const PromptCatalog& prompts = catalog();
  QString modePrompt = prompts.system.image;
  if (images.kept >= 2) {
    const QString note = render(prompts.tasks.multiImageNote, {{QStringLiteral("image_count"), QString::number(images.kept)}});
    if (!note.isEmpty()) modePrompt += u'\n' + note;
  }
  const QString instruction = buildSystemInstruction(state, modePrompt);

  emitEvent(ctx.events, event::solutionStart, sessionPayload(sessionId));
  QJsonArray contents = historyContents(recentContext);
  // The images go after the history, as the last entry of the conversation.
  contents.append(content(images.parts));

  QElapsedTimer timer;
  timer.start();
  EventSink* events = ctx.events;
  ProxyRequest request{QStringLiteral("image"), contents, instruction, std::nullopt};
  // Captures the sink pointer and its own copy of the id, so the callback does not refer to this
  // coroutine's locals.
  OnDelta onDelta = [events, sessionId](const QString& fragment) {
    emitEvent(events, event::problemExtracted, problemExtracted(sessionId, fragment));
  };
  const ProxyClient proxyClient = client(ctx);
  auto streaming = callProxyStream(proxyClient, *token, std::move(request), onDelta);
  Result<QString> answer = co_await streaming;
  aiLog()->info("[ai] image: {} shot(s) payload={}KB total={} ok={}", images.kept, payloadKb,
                formatDuration(std::chrono::nanoseconds(timer.nsecsElapsed())).toStdString(), answer.ok());
  if (!answer) {
    emitError(ctx, sessionId, answer.failure());
    co_return skipped(QStringLiteral("ai_error"));
  }

  // Removes the snapshot's paths instead of clearing the queue: a screenshot added during the
  // request was not part of it and must stay for the next run.
  state.screenshot_queue.with([&](QStringList& queue) {
    queue.removeIf([&](const QString& path) { return snapshot.contains(path); });
  });
  for (const QString& path : snapshot) {
    QFile file(path);
    // A file that cannot be deleted does not turn the run into a failure; its path has already
    // left the queue.
    if (!file.remove()) {
      aiLog()->debug("[ai] Could not delete analyzed screenshot \"{}\": {}", path.toStdString(), file.errorString().toStdString());
    }
  }
  QJsonObject payload = sessionPayload(sessionId);
  payload.insert(QStringLiteral("consumed_paths"), QJsonArray::fromStringList(snapshot));
  payload.insert(QStringLiteral("problem_statement"), *answer);
  payload.insert(QStringLiteral("solution"), QJsonObject{{QStringLiteral("code"), *answer}});
  payload.insert(QStringLiteral("suggested_responses"), QJsonArray());
  emitEvent(ctx.events, event::solutionSuccess, payload);
  co_return ScreenshotProcessResult{true, std::nullopt};
}

}  // namespace korvel::ai
