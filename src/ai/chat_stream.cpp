/*
 * Streams a chat reply and repeats the request when it failed before any text arrived. The token,
 * instruction and message are fixed before the loop, while the contents and the delivered flag are
 * made anew for each attempt.
 */
#include "ai/chat_stream.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include "ai/prompt_catalog.h"
#include "ai/proxy_client.h"

namespace korvel::ai {

QCoro::Task<Result<QString>> runChat(AppContext& ctx, QString message, RecentContext recentContext, Channel channel) {
  Result<QString> token = requireToken(*ctx.state);
  if (!token) co_return token.failure();
  // Composed once: a context change between attempts does not alter the retry.
  const QString instruction = buildSystemInstruction(*ctx.state, catalog().system.chat);
  for (int attempt = 0;; ++attempt) {
    QJsonArray contents = historyContents(recentContext);
    contents.append(content(QJsonArray{textPart(message)}));
    // Shared with the callback, which may be copied. Once a fragment has gone out a retry would
    // show the beginning twice, so the failure is returned instead.
    auto delivered = std::make_shared<bool>(false);
    OnDelta onDelta = [channel, delivered](const QString& fragment) {
      *delivered = true;
      channel.send(fragment);
    };
    ProxyRequest request{QStringLiteral("chat"), contents, instruction, std::nullopt};
    Result<QString> answer = co_await callProxyStream(client(ctx), *token, std::move(request), onDelta);
    if (answer) co_return answer;
    // With two attempts, a failure at attempt 0 waits 500 ms and a failure at attempt 1 is
    // returned, since 1 + 1 >= 2.
    if (answer.errorKind() == ErrorKind::RateLimit || *delivered || attempt + 1 >= kChatAttempts) co_return answer;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(chatRetryDelay(attempt));
    co_await timer;
  }
}

}  // namespace korvel::ai
