#pragma once
// The encoder's code paths and the vector instruction sets they need, checked at run time.
// The path in use is the best one the processor has, or the one KORVEL_CPU_PATH names
// ("portable", "avx2" or "avx512"), read once at start; tests and the benchmark switch it.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::cpu {

enum class Path { kPortable, kAvx2, kAvx512 };

// AVX2 with BMI2: the AVX2 filters, run finder, literal writer and match search.
bool hasAvx2();
// AVX-512 with byte permutes (VBMI): the cost-scored filters, run finder and literal writer
// (its match search is the AVX2 one).
bool hasAvx512Vbmi();
bool supports(Path path);
Path bestPath();
const char* pathName(Path path);
// The processor's own name (its brand string), or "unknown".
std::string processorName();

// The path a KORVEL_CPU_PATH value names, or (path empty) why it cannot be used: an unknown
// name, or a path this processor lacks.
struct PathChoice {
  std::optional<Path> path;
  std::string error;
};
PathChoice parsePath(std::string_view name);
// The environment's choice: nullopt when KORVEL_CPU_PATH is unset or empty.
std::optional<PathChoice> pathFromEnvironment();

// The path the encoder's stages take.
Path activePath();
// Switches every stage to path; refused (false, nothing changes) when the processor lacks it.
bool setActivePath(Path path);

}  // namespace korvel::cpu
