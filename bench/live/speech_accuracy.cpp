// Word error rate and early-word latency of the built-in recogniser, as the live socket runs it:
// fresh (the model's default normalisation), warm (the same decoder a second time) and learned (a
// new decoder started from what the first pass converged to, as after a restart of the services).
// Speech: LibriVox read speech from pocketsphinx-testdata, and flite sentences in several voices
// and speech rates (their phone timings give each word's end, hence the latency). Latency is counted
// in audio time (when the chunk that produced a word was fed); "+cpu" adds the decoder's own time on
// that chunk, which a loaded machine stretches.
//   korvel_speech_accuracy [--show] [--only read|generated] [--whole on|off] [--rule EVERY_MS SETTLE_FRAMES]
//                          [--window FRAMES] [--set "-name value ..."]   (recogniser options over the defaults)
#include "bench_speech.h"
#include "live/speech_decoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using localcloud::live::Normalisation;
using localcloud::live::SpeechDecoder;
using localcloud::live::SpeechModelPaths;

namespace {

// One utterance to recognise. When wordEnds is filled it runs parallel to reference, and decode()
// relies on that: it uses one index for both wordEnds and the matches of the reference words.
struct Item {
  QString name;
  std::vector<int16_t> samples;
  QStringList reference;
  std::vector<double> wordEnds;  // seconds; empty when unknown
};

using bench_speech::rawPcm;
using bench_speech::run;
using bench_speech::align;
using bench_speech::words;

// Returns an empty list when the transcription file can't be opened; main() then prints the
// install hint and goes on to the next set.
std::vector<Item> readSpeech(const QString& dir) {
  std::vector<Item> items;
  const QDir libri("/usr/share/pocketsphinx/test/data/librivox");
  QFile transcription(libri.filePath("transcription"));
  if (transcription.open(QIODevice::ReadOnly)) {
    // A line reads "<s> words </s> (name)": the first group is the spoken text, the second the
    // base name of the .wav file next to it.
    static const QRegularExpression line("<s> (.*) </s> \\((.*)\\)");
    for (const QString& text : QString::fromUtf8(transcription.readAll()).split('\n', Qt::SkipEmptyParts)) {
      const auto match = line.match(text);
      // The empty last member leaves wordEnds unknown, so these items count towards the error rate
      // but not towards latency.
      if (match.hasMatch()) items.push_back({"librivox " + match.captured(2), rawPcm(libri.filePath(match.captured(2) + ".wav"), dir), words(match.captured(1)), {}});
    }
  }
  return items;
}

std::vector<Item> generatedSpeech(const QString& dir) {
  const QStringList sentences = {
      "Good morning everyone and thank you for joining the call today.",
      "We need to finish the budget review before the end of the month.",
      "What time does the meeting start tomorrow?",
      "The new design is ready and the team will test it next week.",
      "Please send me the report by Friday afternoon.",
      "Can you explain how the new system works?",
      "The customer asked for a lower price.",
      "Where did you put the keys to the office?",
      "Let us schedule a call for tomorrow morning.",
      "How many people are coming to the dinner?",
      "I think the project is going well so far.",
      "We should review the budget next week.",
  };
  const QStringList voices = {"kal", "rms", "slt", "awb"};
  const QStringList stretches = {"1.0", "0.85", "1.2"};
  std::vector<Item> items;
  for (qsizetype i = 0; i < sentences.size(); ++i) {
    // Four voices and three rates have no common factor, so the twelve sentences meet each pairing
    // once. Sentence index 5, for example, gets voice 5 % 4 = 1 (rms) and stretch 5 % 3 = 2 (1.2).
    const QString voice = voices[i % voices.size()];
    const QString stretch = stretches[i % stretches.size()];
    // The same file is overwritten for each sentence, so its samples have to be read before the
    // next flite run.
    const QString wav = dir + "/speech.wav";
    const QStringList segments =
        run("flite", {"-voice", voice, "--setf", "duration_stretch=" + stretch, "-t", sentences[i], "-psdur", "-o", wav}).split(' ', Qt::SkipEmptyParts);
    std::vector<double> phoneEnds;
    // Each segment is taken as "phone:end time". Pauses are left out so that an index into
    // phoneEnds counts spoken phones, as the per-word counts below do.
    for (const QString& segment : segments) {
      const qsizetype at = segment.lastIndexOf(':');
      if (segment.left(at) != "pau") phoneEnds.push_back(segment.mid(at + 1).toDouble());
    }
    Item item{QStringLiteral("flite %1 ×%2").arg(voice, stretch), rawPcm(wav, dir), words(sentences[i]), {}};
    std::size_t phones = 0;
    for (const QString& word : item.reference) {
      // Each word is also run alone to count its phones, and the running total locates its last
      // phone in the sentence: words of 3 and 2 phones end at phoneEnds[2] and phoneEnds[4]. A
      // word can have more phones alone than in the sentence, hence the clamp to the last known
      // end.
      phones += run("flite", {"-voice", voice, "-t", word, "-ps", "-o", "none"}).split(' ', Qt::SkipEmptyParts).filter(QRegularExpression("^(?!pau$)\\S+$")).size();
      item.wordEnds.push_back(phoneEnds.empty() ? 0 : phoneEnds[std::min(phones, phoneEnds.size()) - 1]);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Totals over a set of items. latencies and withCpu get one entry each per matched word with a
// known end; words counts reference words, not heard ones.
struct Score {
  int errors = 0, words = 0;
  std::vector<double> latencies, withCpu;
  int early = 0;  // words sent before their utterance ended
  double cpuSeconds = 0, audioSeconds = 0;
};

// The thread's own clock leaves out time spent waiting and the work of other processes and
// threads.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Feeds each item in 20 ms chunks followed by 0.7 s of silence, as the live socket would.
Score decode(SpeechDecoder& decoder, const std::vector<Item>& items, bool show) {
  Score score;
  for (const Item& item : items) {
    std::vector<int16_t> audio = item.samples;
    audio.resize(audio.size() + SpeechDecoder::kSampleRate * 7 / 10, 0);
    QStringList heard, fragments;
    std::vector<double> seenAt, cpuAt;
    std::vector<bool> earlyAt;
    // Adds one value per word to heard, seenAt, cpuAt and earlyAt, so an index from align() fits
    // all four. The words of one fragment share its time and cost.
    const auto take = [&](const QString& fragment, double at, double cpu) {
      // A fragment closing with '.' or '?' ends the utterance, so its words are not counted as
      // early.
      const bool ends = fragment.endsWith('.') || fragment.endsWith('?');
      if (!fragment.isEmpty()) fragments << fragment;
      for (const QString& word : words(fragment)) {
        heard << word;
        seenAt.push_back(at);
        cpuAt.push_back(cpu);
        earlyAt.push_back(!ends);
      }
    };
    for (std::size_t offset = 0; offset < audio.size(); offset += 320) {
      const double start = threadCpuSeconds();
      // This list hides the outer fragments only inside the loop; take() appends to the outer one,
      // which --show prints.
      const QStringList fragments = decoder.feed(audio.data() + offset, std::min<std::size_t>(320, audio.size() - offset));
      const double cpu = threadCpuSeconds() - start;
      score.cpuSeconds += cpu;
      // A word is dated at the end of the chunk that produced it, because the decoder could not
      // have had it sooner: the first chunk counts as 0.02 s.
      for (const QString& fragment : fragments) take(fragment, double(offset + 320) / SpeechDecoder::kSampleRate, cpu);
    }
    const double start = threadCpuSeconds();
    // Collects what the decoder still holds, so the next item starts on a new utterance and its
    // words don't mix with these.
    const QString last = decoder.finish();
    score.cpuSeconds += threadCpuSeconds() - start;
    take(last, double(audio.size()) / SpeechDecoder::kSampleRate, threadCpuSeconds() - start);
    score.audioSeconds += double(audio.size()) / SpeechDecoder::kSampleRate;
    std::vector<int> matched;
    score.errors += align(item.reference, heard, matched);
    score.words += int(item.reference.size());
    // Runs over wordEnds rather than reference, so items without timings add no latencies. Words
    // the alignment found no match for are skipped, as they have no time of arrival.
    for (std::size_t i = 0; i < item.wordEnds.size(); ++i) {
      if (matched[i] < 0) continue;
      // For a word ending at 1.50 s whose chunk ended at 1.74 s the latency is 0.24 s; 0.01 s of
      // decoding makes it 0.25 s with cpu. It is negative when the word came out before its
      // computed end.
      score.latencies.push_back(seenAt[matched[i]] - item.wordEnds[i]);
      score.withCpu.push_back(seenAt[matched[i]] - item.wordEnds[i] + cpuAt[matched[i]]);
      score.early += earlyAt[matched[i]] ? 1 : 0;
    }
    if (show) std::printf("  %-40s %s\n", qPrintable(item.name), qPrintable(fragments.join(" | ")));
  }
  return score;
}

// Takes the score by value, because the sorting below reorders it. Inserted words count as errors
// too, so the rate can pass 100 %.
void report(const char* set, const char* state, Score score) {
  std::printf("%-10s %-8s WER %5.1f %% (%d/%d words)", set, state, 100.0 * score.errors / std::max(1, score.words), score.errors, score.words);
  if (!score.latencies.empty()) {
    std::sort(score.latencies.begin(), score.latencies.end());
    std::sort(score.withCpu.begin(), score.withCpu.end());
    // Both indexes stay below n for any n of at least 1: ten values give index 5 for the median
    // and 9 for p90. The two lists were sorted separately, so equal positions need not be the same
    // word.
    const std::size_t n = score.latencies.size();
    std::printf("  latency median %.2f s, p90 %.2f s (+cpu %.2f / %.2f s; %zu words, %d early)", score.latencies[n / 2],
                score.latencies[n * 9 / 10], score.withCpu[n / 2], score.withCpu[n * 9 / 10], n, score.early);
  }
  std::printf("  cpu %.2f s per audio s", score.cpuSeconds / std::max(1e-9, score.audioSeconds));
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const bool show = args.contains("--show");
  // Returns the argument index places after the name, or an empty string when the option or its
  // value is absent; callers read empty as not given. --rule uses places 1 and 2.
  const auto option = [&](const QString& name, int index = 1) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 ? args.value(at + index) : QString();
  };
  const QString only = option("--only");
  const QStringList settings = option("--set").split(' ', Qt::SkipEmptyParts);
  // Each call loads a new decoder with the same options, so the restarted one differs from the
  // first only in its normalisation. A setter is called only when its option was given, which
  // otherwise keeps the decoder's default.
  const auto open = [&]() -> std::unique_ptr<SpeechDecoder> {
    auto opened = SpeechDecoder::open(SpeechModelPaths::installed(), settings);
    if (!opened) {
      std::fprintf(stderr, "%s\n", qPrintable(opened.error()));
      std::exit(1);
    }
    if (!option("--whole").isEmpty()) (*opened)->setWholeUtterancePass(option("--whole") == "on");
    if (!option("--window").isEmpty()) (*opened)->setNormalisationWindow(option("--window").toInt());
    // The first value is turned from milliseconds into samples, multiplying before dividing to
    // keep whole numbers: 300 ms at 16 kHz gives 4800. The second stays in frames.
    if (!option("--rule").isEmpty()) (*opened)->setEarlyWordRule(option("--rule").toInt() * SpeechDecoder::kSampleRate / 1000, option("--rule", 2).toInt());
    return std::move(*opened);
  };
  QTemporaryDir dir;
  std::vector<std::pair<const char*, std::vector<Item>>> sets;
  if (only.isEmpty() || only == "read") sets.push_back({"read", readSpeech(dir.path())});
  if (only.isEmpty() || only == "generated") sets.push_back({"generated", generatedSpeech(dir.path())});
  for (const auto& [name, items] : sets) {
    if (items.empty()) {
      std::printf("%-10s no speech (install pocketsphinx-testdata for the read speech)\n", name);
      continue;
    }
    auto decoder = open();
    report(name, "fresh", decode(*decoder, items, show));
    // Must be read between the two passes: after the warm pass it would hold the effect of hearing
    // the set twice.
    const Normalisation learned = decoder->normalisation();
    report(name, "warm", decode(*decoder, items, show));
    auto restarted = open();
    // Set before any audio is fed, so the first words already use the learned values.
    restarted->setNormalisation(learned);
    report(name, "learned", decode(*restarted, items, show));
  }
  return 0;
}
