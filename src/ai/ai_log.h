/*
 * Names the two loggers of the AI code, fetched by name on each call.
 */
#pragma once
#include "base/logging.h"

namespace korvel {
inline std::shared_ptr<spdlog::logger> aiLog() { return logging::get("korvel_lib::ai"); }
inline std::shared_ptr<spdlog::logger> promptsLog() { return logging::get("korvel_lib::prompts"); }
}  // namespace korvel
