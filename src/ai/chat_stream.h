#pragma once
// `gemini_chat_stream`: a free-form message with recent history, streamed to the page.
// The one operation that retries: once, 500 ms later, when nothing reached the page yet
// and the failure is not a rate limit.
#include <QCoro/QCoroTask>
#include <chrono>

#include "ai/instructions.h"
#include "core/app_context.h"
#include "core/events.h"

namespace korvel::ai {

inline constexpr int kChatAttempts = 2;
// Wait after failed attempt k: 500 ms × 2^k.
inline std::chrono::milliseconds chatRetryDelay(int attempt) { return std::chrono::milliseconds(500 << attempt); }

QCoro::Task<Result<QString>> runChat(AppContext& ctx, QString message, RecentContext recentContext, Channel channel);

}  // namespace korvel::ai
