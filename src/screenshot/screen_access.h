#pragma once
// Whether the screen may be captured now, without prompting: the platform's permission
// service when there is one, else the display capability's own check.
#include "core/app_context.h"

namespace korvel {

// Main thread (the permission service is main-thread only); post it there from elsewhere.
bool screenCaptureAccess(AppContext& ctx);

}  // namespace korvel
