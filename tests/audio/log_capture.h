#pragma once
// Collects the lines the loggers write while it lives.
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>

#include "base/logging.h"

namespace korvel::test {

class LogCapture {
 public:
  LogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%v");
    logging::setSinks({sink});
  }
  ~LogCapture() { logging::setSinks({}); }
  std::string text() {
    return out_.str();
  }

 private:
  std::ostringstream out_;
};

}  // namespace korvel::test
