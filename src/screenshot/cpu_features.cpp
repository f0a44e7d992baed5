/*
 * Settles which of the three code paths runs, from the processor's CPUID flags and an optional
 * environment value, and holds the choice in one process-wide atomic. The first use of that atomic
 * fills it through initialPath, which takes a valid environment choice or else falls back to
 * bestPath. After that activePath only loads it, and setActivePath replaces it once supports has
 * agreed.
 */
#include "screenshot/cpu_features.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace korvel::cpu {

namespace {

Path initialPath() {
  const auto chosen = pathFromEnvironment();
  if (!chosen) return bestPath();
  if (chosen->path) return *chosen->path;
  // Refused: the best path stays, and the reason goes once to the process's error output.
  std::fprintf(stderr, "%s; using %s\n", chosen->error.c_str(), pathName(bestPath()));
  return bestPath();
}

// A function-local static, so it is filled on first use, once even with several threads, and
// callers in other static initialisers need no particular order.
std::atomic<Path>& current() {
  static std::atomic<Path> path{initialPath()};
  return path;
}

}  // namespace

bool hasAvx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // may run from a static initialiser, before libgcc's own
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

bool hasAvx512Vbmi() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

bool supports(Path path) {
  switch (path) {
    case Path::kPortable:
      return true;
    case Path::kAvx2:
      return hasAvx2();
    case Path::kAvx512:
      return hasAvx512Vbmi();
  }
  // Reached only by a value outside the enumerators.
  return false;
}

Path bestPath() {
  // The AVX-512 stages call AVX2 ones where they have none of their own.
  if (hasAvx512Vbmi() && hasAvx2()) return Path::kAvx512;
  if (hasAvx2()) return Path::kAvx2;
  return Path::kPortable;
}

const char* pathName(Path path) {
  switch (path) {
    case Path::kPortable:
      return "portable";
    case Path::kAvx2:
      return "avx2";
    case Path::kAvx512:
      return "avx512";
  }
  return "?";
}

std::string processorName() {
#if defined(__x86_64__)
  // The highest extended leaf is asked for first, as the three leaves read below exist only when
  // it is at least 0x80000004.
  if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
    unsigned regs[12] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __get_cpuid(0x80000002u + leaf, &regs[4 * leaf], &regs[4 * leaf + 1], &regs[4 * leaf + 2], &regs[4 * leaf + 3]);
    }
    // Three leaves of 16 bytes make 48; the zeroed 49th ends the string even when the processor
    // fills them all.
    char brand[49] = {};
    std::memcpy(brand, regs, 48);
    // The brand string is padded with spaces on some processors.
    std::string name(brand);
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    // A brand of spaces only finds no first character and falls through to "unknown".
    if (first != std::string::npos) return name.substr(first, last - first + 1);
  }
#endif
  return "unknown";
}

PathChoice parsePath(std::string_view name) {
  for (Path path : {Path::kPortable, Path::kAvx2, Path::kAvx512}) {
    // The match is exact and case-sensitive: "AVX2" is an unknown path.
    if (name != pathName(path)) continue;
    if (!supports(path)) {
      return {std::nullopt, "KORVEL_CPU_PATH=" + std::string(name) + ": this processor (" + processorName() +
                                ") lacks " +
                                (path == Path::kAvx2 ? "AVX2 with BMI2" : "AVX-512 BW/VL with VBMI and BMI2")};
    }
    return {path, {}};
  }
  return {std::nullopt, "KORVEL_CPU_PATH=" + std::string(name) + ": unknown path (portable, avx2 or avx512)"};
}

std::optional<PathChoice> pathFromEnvironment() {
  const char* value = std::getenv("KORVEL_CPU_PATH");
  if (!value || !*value) return std::nullopt;
  return parsePath(value);
}

// Relaxed order is enough because the value stands alone and publishes no other data.
Path activePath() { return current().load(std::memory_order_relaxed); }

bool setActivePath(Path path) {
  if (!supports(path)) return false;
  current().store(path, std::memory_order_relaxed);
  return true;
}

}  // namespace korvel::cpu
