/*
 * Lets the screenshot code share one logger, looked up by name.
 */
#pragma once
#include "base/logging.h"

namespace korvel {
inline std::shared_ptr<spdlog::logger> screenshotLog() { return logging::get("korvel_lib::screenshot"); }
}  // namespace korvel
