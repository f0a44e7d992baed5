#pragma once
// Dispatches a command through a real CommandTable and waits for it to settle.
#include <optional>

#include "core/command_table.h"
#include "support/event_loop.h"

namespace korvel::test {

inline CommandResult invoke(const CommandTable& table, AppContext& ctx, const QString& name,
                            const QJsonObject& args = {}, const ChannelFactory& channels = {}, int timeoutMs = 10000) {
  std::optional<CommandResult> settled;
  table.dispatch(ctx, name, args, channels, [&](CommandResult r) { settled = std::move(r); });
  if (!waitUntil([&] { return settled.has_value(); }, timeoutMs)) return fail(QStringLiteral("test: command timed out"));
  return std::move(*settled);
}

}  // namespace korvel::test
