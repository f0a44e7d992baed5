// Event splitting and the event rules over a 1 MB stream of small events, fed in chunks
// of different sizes. Throughput must not fall as chunks grow (no quadratic rescans).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "ai/event_stream.h"

namespace {

// Whole events are appended until the size is reached, so the stream ends on an event boundary and
// can run slightly over: at 21 bytes an event, 1048576 bytes take 49933 events, or 1048593 bytes.
QByteArray smallEvents(qsizetype totalBytes) {
  QByteArray stream;
  const QByteArray event = "data: {\"t\":\"word \"}\n\n";
  while (stream.size() < totalBytes) stream += event;
  return stream;
}

void BM_SplitEvents(benchmark::State& state) {
  const QByteArray stream = smallEvents(1 << 20);
  const qsizetype chunk = state.range(0);
  qsizetype events = 0;
  for (auto _ : state) {
    // A new splitter per pass, so nothing buffered in one pass reaches the next.
    korvel::ai::EventSplitter splitter;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
      // The last chunk is cut to what is left, since sliced() needs a range inside the view; with
      // 1 MB chunks that is a second chunk of 17 bytes.
      splitter.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)), [&](const QString& e) {
        benchmark::DoNotOptimize(e.size());
        ++events;
      });
    }
  }
  state.SetBytesProcessed(state.iterations() * stream.size());
  // kAvgIterations divides the total by the passes, giving events per pass, comparable across
  // chunk sizes.
  state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SplitEvents)->Arg(16)->Arg(1024)->Arg(16 * 1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_SplitAndHandleEvents(benchmark::State& state) {
  const QByteArray stream = smallEvents(1 << 20);
  const qsizetype chunk = state.range(0);
  for (auto _ : state) {
    korvel::ai::EventSplitter splitter;
    // The callback counts through a reference, so this is declared before answer and outlives it.
    qsizetype fragments = 0;
    korvel::ai::StreamAnswer answer([&](const QString&) { ++fragments; });
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
      splitter.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)),
                    [&](const QString& e) { answer.handleEvent(e); });
    }
    benchmark::DoNotOptimize(answer.text().size());
  }
  state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_SplitAndHandleEvents)->Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
