#pragma once
// The identity-token hand-off from the page: the bearer token of every AI proxy request.
#include <QString>
#include <optional>

#include "core/app_state.h"

namespace korvel::auth {

// A non-empty token is stored unchanged. None or empty signs out: every running answer
// is removed and aborted first, then the token is cleared. Never logs the token.
void setAuthToken(AppState& state, const std::optional<QString>& token);

}  // namespace korvel::auth
