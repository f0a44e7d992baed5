/*
 * Defaults the destructor and both moves out of line, where the hotkey and updater headers are
 * included.
 */
#include "app/services.h"

#include "platform/hotkeys.h"
#include "update/updater.h"

namespace korvel {
Services::Services() = default;
Services::~Services() = default;
Services::Services(Services&&) noexcept = default;
Services& Services::operator=(Services&&) noexcept = default;
}  // namespace korvel
