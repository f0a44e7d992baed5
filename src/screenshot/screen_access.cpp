/*
 * Without a platform the answer is false, and a permission service that is present decides alone:
 * its refusal is final.
 */
#include "screenshot/screen_access.h"

#include "platform/display_capture.h"
#include "platform/permissions.h"

namespace korvel {

bool screenCaptureAccess(AppContext& ctx) {
  if (!ctx.platform) return false;
  if (ctx.platform->permissions) return ctx.platform->permissions->screenCapturePreflight();
  return ctx.platform->displays && ctx.platform->displays->preflightAccess();
}

}  // namespace korvel
