#pragma once
// `auth_set_token`: arguments and handler (src/app/commands.cpp names it).
#include "core/command_table.h"

namespace korvel {

struct TokenArgs {
  std::optional<QString> token;
  static TokenArgs decode(const ArgReader& r) { return {r.optionalText(QStringLiteral("token"))}; }
};

CommandResult setAuthTokenCommand(AppContext& ctx, const TokenArgs& args);

}  // namespace korvel
