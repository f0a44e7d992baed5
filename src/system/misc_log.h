#pragma once
// Logger of the system commands, the export and updates.
#include "base/logging.h"

namespace korvel {
inline std::shared_ptr<spdlog::logger> miscLog() { return logging::get("korvel_lib::misc"); }
}  // namespace korvel
