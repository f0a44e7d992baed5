/*
 * Hands out named loggers that share one set of sinks. A logger asked for before init() starts
 * with standard output alone; init() then passes the full set to setSinks(), which also re-equips
 * the loggers already handed out. The list of loggers exists for that purpose.
 */
#include "base/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <QDir>
#include <mutex>

namespace korvel::logging {

namespace {
std::mutex gMutex;
std::vector<spdlog::sink_ptr> gSinks;
std::vector<std::shared_ptr<spdlog::logger>> gLoggers;
QString gLogFile;

// The caller must hold gMutex. Filling the empty list here lets early loggers share a single
// stdout sink.
std::vector<spdlog::sink_ptr>& sinksLocked() {
  if (gSinks.empty()) gSinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  return gSinks;
}

void configure(spdlog::logger& logger) {
  logger.set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  logger.set_level(spdlog::level::trace);
  // Every line is flushed at once, so the last lines before a crash are not left in a buffer.
  logger.flush_on(spdlog::level::trace);
}
}  // namespace

void init(const QString& logDir) {
  QDir().mkpath(logDir);
  QFile::setPermissions(logDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  gLogFile = QDir(logDir).filePath(QStringLiteral("korvel.log"));
  try {
    // max_files = 0: rotation truncates, so only the current file remains.
    sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(gLogFile.toStdString(), kMaxLogFileBytes, 0));
    // A log kept from an earlier version may still be readable by others.
    QFile::setPermissions(gLogFile, QFile::ReadOwner | QFile::WriteOwner);  } catch (const spdlog::spdlog_ex& e) {
    // Standard output is already in the list, so logging goes on without the file.
    fprintf(stderr, "[log] Cannot open log file %s: %s\n", qPrintable(gLogFile), e.what());
  }
  setSinks(std::move(sinks));
}

void setSinks(std::vector<spdlog::sink_ptr> sinks) {
  std::lock_guard lock(gMutex);
  gSinks = std::move(sinks);
  for (auto& logger : gLoggers) {
    logger->sinks() = gSinks;
    // Must follow the new sinks: a logger passes its formatter to the sinks it holds at that
    // moment.
    configure(*logger);
  }
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  std::lock_guard lock(gMutex);
  for (auto& logger : gLoggers) {
    if (logger->name() == target) return logger;
  }
  auto& sinks = sinksLocked();
  auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  configure(*logger);
  gLoggers.push_back(logger);
  return logger;
}

QString logFilePath() {
  std::lock_guard lock(gMutex);
  return gLogFile;
}

}  // namespace korvel::logging
