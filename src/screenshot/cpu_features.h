#pragma once
// The vector instruction sets the encoder's fast paths need, checked once at run time.
namespace korvel::cpu {

// AVX-512 with byte permutes (VBMI): the cost-scored filters, run finder and literal writer.
inline bool hasAvx512Vbmi() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // may run from a static initialiser, before libgcc's own
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

}  // namespace korvel::cpu
