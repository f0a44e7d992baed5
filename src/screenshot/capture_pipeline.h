#pragma once
// The steps take_screenshot and the assist capture share: hide the overlay, give the
// compositor 50 ms, grab and scale on the blocking pool, show the overlay again.
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include "core/app_context.h"
#include "core/runtime.h"

namespace korvel {

inline constexpr int kHideSettleMs = 50;

// Hides the overlay when it is visible; true when it must be shown again.
QCoro::Task<bool> hideOverlayForCapture(AppContext& ctx);
// Posts the overlay's show operation to the main thread (any thread).
void showOverlayAgain(AppContext& ctx);
// A sleep that does not fire early (the wait is what lets the overlay disappear).
QCoro::Task<> settleAfterHide();

// Runs fn on the blocking pool and awaits its result.
template <typename Fn>
auto onBlockingPool(AppContext& ctx, Fn fn) {
  QThreadPool* pool = ctx.runtimeThread ? ctx.runtimeThread->blockingPool() : QThreadPool::globalInstance();
  return QtConcurrent::run(pool, std::move(fn));
}

}  // namespace korvel
