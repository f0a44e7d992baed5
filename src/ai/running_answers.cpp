/*
 * Keeps the shared map from answer id to abort handle, which bounds how many answers run at once.
 * An answer enters through admission and leaves when it finishes, is cancelled or is swept up at
 * sign-out, and each step touches the map only inside `with`.
 */
#include "ai/running_answers.h"

#include <vector>

namespace korvel::ai {

Result<std::shared_ptr<AbortHandle>> admitAnswer(AppState& state, const QString& id) {
  auto handle = std::make_shared<AbortHandle>();
  const bool admitted = state.running_answers.with([&](auto& answers) {
    // A taken id is refused too, because emplace would keep the old entry and the new handle could
    // never be cancelled.
    if (answers.size() >= AppState::kMaxRunningAnswers || answers.count(id)) return false;
    answers.emplace(id, handle);
    return true;
  });
  if (!admitted) return fail(kAnotherAnswerRunning);
  return handle;
}

void finishAnswer(AppState& state, const QString& id, const std::shared_ptr<AbortHandle>& handle) {
  state.running_answers.with([&](auto& answers) {
    // Only this answer's own entry: after a cancel the id may already belong to a new one.
    auto it = answers.find(id);
    if (it != answers.end() && it->second == handle) answers.erase(it);
  });
}

void cancelAnswer(AppState& state, const QString& id) {
  std::shared_ptr<AbortHandle> handle = state.running_answers.with([&](auto& answers) {
    std::shared_ptr<AbortHandle> removed;
    auto it = answers.find(id);
    if (it != answers.end()) {
      removed = std::move(it->second);
      answers.erase(it);
    }
    return removed;
  });
  // Aborted only after `with` has returned: slots on the handle's signal may run at once and come
  // back to this map.
  if (handle) handle->abort();
}

void abortAllAnswers(AppState& state) {
  std::vector<std::shared_ptr<AbortHandle>> handles = state.running_answers.with([](auto& answers) {
    std::vector<std::shared_ptr<AbortHandle>> taken;
    for (auto& [id, handle] : answers) taken.push_back(std::move(handle));
    answers.clear();
    return taken;
  });
  for (auto& handle : handles) handle->abort();
}

}  // namespace korvel::ai
