#include "audio/capture_stop.h"

#include "audio/capture_active.h"

namespace korvel {

std::atomic<bool> CAPTURE_ACTIVE{false};

// First version: the engine is not wired yet, so stopping only clears the flag.
QCoro::Task<Result<void>> stopCaptureHalf(AppContext&) {
  CAPTURE_ACTIVE.exchange(false);
  co_return Result<void>{};
}

}  // namespace korvel
