#pragma once
// Logging: one spdlog logger per target ("korvel_lib::window", ...), all sharing two sinks:
// standard output and one file in the per-user log folder capped at 40000 bytes
// (only the current file is kept). Line: [date][UTC time][target][level] message.
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <QString>
#include <memory>
#include <vector>

namespace korvel::logging {

inline constexpr std::size_t kMaxLogFileBytes = 40000;
inline constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

// Installs stdout and the capped file sink in logDir (file "korvel.log"). Called once at start-up.
void init(const QString& logDir);

// Replaces the sinks of every logger, existing and future (tests capture lines this way).
void setSinks(std::vector<spdlog::sink_ptr> sinks);

// The logger for a target; created on first use with the current sinks.
std::shared_ptr<spdlog::logger> get(const std::string& target);

QString logFilePath();

}  // namespace korvel::logging

namespace korvel {
// Module loggers, named by the module path the log lines carry.
inline std::shared_ptr<spdlog::logger> windowLog() { return logging::get("korvel_lib::window"); }
inline std::shared_ptr<spdlog::logger> appLog() { return logging::get("korvel_lib"); }
}  // namespace korvel
