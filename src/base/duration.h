#pragma once
// A duration the way log lines write it: "312.5ms", "1.25s", "40µs", "12ns".
#include <QString>
#include <chrono>

namespace korvel {

QString formatDuration(std::chrono::nanoseconds duration);

}  // namespace korvel
