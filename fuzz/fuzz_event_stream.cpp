// The AI proxy's event stream: arbitrary bytes cut into arbitrary chunks go through the
// splitter, and every event through the answer's event rules.
#include "ai/event_stream.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bytes choose the chunk sizes, the rest is the stream.
  std::vector<size_t> cuts;
  const size_t cutCount = in.ConsumeIntegralInRange<size_t>(0, 16);
  for (size_t i = 0; i < cutCount; ++i) cuts.push_back(in.ConsumeIntegralInRange<size_t>(0, 64));
  const std::string stream = in.ConsumeRemainingBytesAsString();

  korvel::ai::EventSplitter splitter;
  QString deltas;
  korvel::ai::StreamAnswer answer([&deltas](const QString& fragment) { deltas += fragment; });
  QString events;
  size_t at = 0;
  for (size_t i = 0; at < stream.size(); ++i) {
    const size_t n = cuts.empty() ? stream.size() : std::min(cuts[i % cuts.size()] + 1, stream.size() - at);
    splitter.feed(QByteArrayView(stream.data() + at, static_cast<qsizetype>(n)), [&](const QString& event) {
      FUZZ_CHECK(event.endsWith(QLatin1String("\n\n")));
      events += event;
      answer.handleEvent(event);
    });
    at += n;
  }
  const qsizetype pending = splitter.pending();
  const QString rest = splitter.takeRest();
  FUZZ_CHECK(splitter.pending() == 0);
  // Separators are ASCII, so cutting there never splits a UTF-8 sequence: nothing is lost.
  FUZZ_CHECK(events + rest == QString::fromUtf8(stream.data(), static_cast<qsizetype>(stream.size())));
  FUZZ_CHECK(!rest.contains(QLatin1String("\n\n")));
  FUZZ_CHECK(pending >= 0 && pending <= qsizetype(stream.size()));
  FUZZ_CHECK(answer.text() == deltas);
  return 0;
}
