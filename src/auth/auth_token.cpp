#include "auth/auth_token.h"

#include "ai/running_answers.h"

namespace korvel::auth {

void setAuthToken(AppState& state, const std::optional<QString>& token) {
  if (!token || token->isEmpty()) {
    // Two locks one after the other, never both at once.
    ai::abortAllAnswers(state);
    state.auth_token.set(std::nullopt);
    return;
  }
  state.auth_token.set(*token);
}

}  // namespace korvel::auth
