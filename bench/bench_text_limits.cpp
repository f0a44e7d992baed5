/*
 * Times korvel::truncateScalars with limit 4000 on 14,000 code points, emoji surrogate pairs
 * included.
 */
#include <benchmark/benchmark.h>

#include "base/text_limits.h"

static void BM_TruncateScalars(benchmark::State& state) {
  const QString text = QString::fromUtf8("héllo wörld 😀 ").repeated(1000);
  for (auto _ : state) benchmark::DoNotOptimize(korvel::truncateScalars(text, 4000));
}
BENCHMARK(BM_TruncateScalars);
