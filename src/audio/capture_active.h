#pragma once
// CAPTURE_ACTIVE: a capture was started and has not ended yet, from the commands' point of
// view. Changed only with atomic exchange so two racing starts are decided here.
#include <atomic>

namespace korvel {

extern std::atomic<bool> CAPTURE_ACTIVE;

}  // namespace korvel
