#pragma once
// One-shot screen capture for an assist request: the display under the pointer, with the
// overlay hidden around the grab, downscaled and encoded as PNG. Nothing is written to
// disk, queued, emitted or logged, and no permission dialog is shown.
#include <QByteArray>
#include <QCoro/QCoroTask>

#include "core/app_context.h"
#include "base/result.h"

namespace korvel {

// Resolves with the PNG bytes (send them base64-encoded as an inline "image/png" part),
// or with the user-facing error text (for example the "Screen capture is blocked for
// Korvel. …" text when access is missing, or "Could not capture the screen: …").
// Await it from a coroutine on the runtime thread; window operations are posted to the
// main thread and the capture and encoding run on the blocking pool. ctx must outlive it.
QCoro::Task<Result<QByteArray>> captureForAssist(AppContext& ctx);

}  // namespace korvel
