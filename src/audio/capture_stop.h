#pragma once
// The capture half of `stop_transcription_capture`: stops the running capture exactly as
// `cancel_transcription_capture` does (Cancel to the engine on the blocking pool, then
// CAPTURE_ACTIVE cleared). Nothing recorded is handed over: the page transcribed it live.
// If the blocking task fails, the result is "transcription capture task panicked: {error}"
// and CAPTURE_ACTIVE stays set.
#include <QCoro/QCoroTask>

#include "base/result.h"

namespace korvel {

struct AppContext;

QCoro::Task<Result<void>> stopCaptureHalf(AppContext& ctx);

}  // namespace korvel
