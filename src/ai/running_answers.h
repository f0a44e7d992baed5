#pragma once
// The registry of running assist answers (`running_answers` of AppState): admission with
// the limit of three, removal when an answer ends, cancel by id, and abort-all on sign-out.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

#include "ai/proxy_errors.h"
#include "core/app_state.h"
#include "base/abort_handle.h"
#include "base/result.h"

namespace korvel::ai {

inline const QString kAnotherAnswerRunning = QStringLiteral("Another answer is still running.");

// Registers a new handle under id when fewer than three answers run and none has this id.
// The check and the insert happen under one lock.
Result<std::shared_ptr<AbortHandle>> admitAnswer(AppState& state, const QString& id);
// Drops the entry of an answer that ended (it may be gone already after a cancel).
void finishAnswer(AppState& state, const QString& id, const std::shared_ptr<AbortHandle>& handle);
// Removes and aborts the answer with this id; an unknown id changes nothing.
void cancelAnswer(AppState& state, const QString& id);
// Removes and aborts every running answer (sign-out).
void abortAllAnswers(AppState& state);

// Wakes the waiter of an abortable unit of work.
class Settled : public QObject {
  Q_OBJECT
 signals:
  void fired();
};

// Runs work until it finishes or abort fires, whichever comes first; nullopt means
// aborted. An aborted work keeps running only to its next suspension point, where it is
// expected to check the handle and stop; its result is dropped.
template <typename T>
QCoro::Task<std::optional<T>> runAbortable(std::shared_ptr<AbortHandle> abort, QCoro::Task<T> work) {
  struct Shared {
    std::optional<T> result;
    Settled settled;
  };
  auto shared = std::make_shared<Shared>();
  QObject::connect(abort.get(), &AbortHandle::aborted, &shared->settled, &Settled::fired);
  [](QCoro::Task<T> w, std::shared_ptr<Shared> s) -> QCoro::Task<> {
    T value = co_await w;
    s->result.emplace(std::move(value));
    emit s->settled.fired();
  }(std::move(work), shared);
  if (!shared->result && !abort->isAborted()) co_await qCoro(&shared->settled, &Settled::fired);
  if (abort->isAborted()) co_return std::nullopt;
  co_return std::move(shared->result);
}

}  // namespace korvel::ai
