// A two-sided conversation through the local recogniser, as the mixed stream (one decoder on
// microphone + call, as before) and as two streams (the microphone through the echo canceller,
// each stream behind its speech gate and with its own decoder). "Them" speaks in several flite
// voices on the call, "You" in another on the microphone, one side at a time; on "speakers" the
// microphone also hears the call (quieter, late, over room noise), on a "headset" it does not.
// Prints per case: word error rate per speaker; doubled words (of the call's words, the share
// recognised again in "You" utterances that repeat a "Them" one: raw, and as shown once the
// page's duplicate rule has dropped repeats within 2 s); labels (of the words shown, the share
// under the right speaker); the recognisers' processor time (echo canceller, gates, decoders;
// the decoders' loading left out) per second of conversation.
//   korvel_two_sided [--show]
#include "audio/echo_canceller.h"
#include "bench_speech.h"
#include "live/speech_decoder.h"
#include "live/speech_gate.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

using localcloud::live::SpeechDecoder;
using localcloud::live::SpeechGate;
using localcloud::live::SpeechModelPaths;

namespace {

constexpr int kRate = 16000;

using bench_speech::words;

std::vector<int16_t> speak(const QString& text, const QString& voice, const QString& dir) {
  const QString wav = dir + "/speech.wav";
  QProcess::execute("flite", {"-voice", voice, "-t", text, "-o", wav});
  return bench_speech::rawPcm(wav, dir);
}

std::size_t lcs(const QStringList& a, const QStringList& b) {
  std::vector<std::size_t> previous(b.size() + 1, 0), row(b.size() + 1, 0);
  for (const QString& word : a) {
    for (qsizetype j = 0; j < b.size(); ++j) row[j + 1] = word == b[j] ? previous[j] + 1 : std::max(previous[j + 1], row[j]);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

double wer(const QStringList& reference, const QStringList& heard) {
  std::vector<int> matched;
  return double(bench_speech::align(reference, heard, matched)) / double(reference.size());
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

struct Conversation {
  std::vector<int16_t> you, them;  // the user's voice (at the microphone) and the call, same length
  QStringList youWords, themWords;
  QStringList spokenWords;  // both sides' words in the order spoken
};

Conversation converse(const QString& dir) {
  struct Turn {
    bool them;
    const char* voice;
    const char* text;
  };
  const Turn turns[] = {
      {true, "rms", "Thanks for joining, could you start by telling me about your current role?"},
      {false, "slt", "I lead a small team that builds the payment service for our online store."},
      {true, "awb", "What was the hardest problem you solved there last year?"},
      {false, "slt", "We moved every customer to the new billing system without any downtime."},
      {true, "kal", "How did you test the migration before the release?"},
      {false, "slt", "We replayed a week of real traffic against both systems and compared the results."},
      {true, "rms", "That sounds good, we should talk about the budget next week."},
  };
  Conversation c;
  for (const Turn& turn : turns) {
    std::vector<int16_t> voice = speak(turn.text, turn.voice, dir);
    voice.resize(voice.size() + kRate, 0);  // a second's pause after each turn
    std::vector<int16_t> quiet(voice.size(), 0);
    c.you.insert(c.you.end(), (turn.them ? quiet : voice).begin(), (turn.them ? quiet : voice).end());
    c.them.insert(c.them.end(), (turn.them ? voice : quiet).begin(), (turn.them ? voice : quiet).end());
    (turn.them ? c.themWords : c.youWords) << words(turn.text);
    c.spokenWords << words(turn.text);
  }
  return c;
}

// What the microphone hears: the user, plus the call through the speakers when `leakDb` > 0,
// over faint room noise.
std::vector<int16_t> microphone(const Conversation& c, double leakDb, int delayMs) {
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 30.0);
  const double gain = leakDb > 0 ? std::pow(10.0, -leakDb / 20) : 0;
  const std::size_t delay = std::size_t(delayMs) * kRate / 1000;
  std::vector<int16_t> out(c.you.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double leak = i >= delay ? gain * c.them[i - delay] : 0;
    out[i] = int16_t(std::clamp(c.you[i] + leak + noise(random), -32768.0, 32767.0));
  }
  return out;
}

struct Utterance {
  QStringList words;
  double at = 0, end = 0;  // seconds of the stream when its first and last fragments came out
};

struct Recognised {
  QString text;
  std::vector<Utterance> utterances;
  double cpu = 0;
};

// The page's duplicate rule (live/speakerEcho.ts): a "You" utterance repeats a "Them" one within
// 2 s of it when it has at least half of its words in order in it (every word under three words),
// or when both begin within 1.5 s with the same two words. Returns the "Them" utterance it
// repeats, or null.
const Utterance* repeated(const Utterance& you, const std::vector<Utterance>& them, bool anyTime) {
  if (you.words.isEmpty()) return nullptr;
  for (const Utterance& other : them) {
    const double gap = std::max(you.at, other.at) - std::min(you.end, other.end);
    if (!anyTime && gap > 2.0) continue;
    const bool sameOpening = you.words.size() >= 2 && other.words.size() >= 2 && you.words[0] == other.words[0] &&
                             you.words[1] == other.words[1];
    if (sameOpening && (anyTime || std::abs(you.at - other.at) <= 1.5)) return &other;
    const double common = lcs(you.words, other.words);
    if (you.words.size() < 3 ? common == you.words.size() : common / you.words.size() >= 0.5) return &other;
  }
  return nullptr;
}

// One decoder over the stream in 20 ms chunks, optionally behind a speech gate.
Recognised recognise(const std::vector<int16_t>& stream, bool gated) {
  auto decoder = SpeechDecoder::open(SpeechModelPaths::installed());
  if (!decoder) {
    std::fprintf(stderr, "%s\n", qPrintable(decoder.error()));
    std::exit(1);
  }
  SpeechGate gate;
  Recognised out;
  QStringList fragments;
  bool open = false;
  auto take = [&](const QStringList& texts, double now) {
    for (const QString& text : texts) {
      fragments << text;
      if (!open) out.utterances.push_back({{}, now, now});
      open = true;
      out.utterances.back().words << words(text);
      out.utterances.back().end = now;
      if (text.endsWith('.') || text.endsWith('?')) open = false;
    }
  };
  std::vector<int16_t> passed;
  const double start = cpuSeconds();
  for (std::size_t at = 0; at < stream.size(); at += 320) {
    const std::size_t n = std::min<std::size_t>(320, stream.size() - at);
    const double now = double(at + n) / kRate;
    if (gated) {
      passed.clear();
      gate.feed(stream.data() + at, n, passed);
      if (!passed.empty()) take((*decoder)->feed(passed.data(), passed.size()), now);
    } else {
      take((*decoder)->feed(stream.data() + at, n), now);
    }
  }
  take({(*decoder)->finish()}, double(stream.size()) / kRate);
  out.cpu = cpuSeconds() - start;
  out.text = fragments.join(' ');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool show = app.arguments().contains("--show");
  QTemporaryDir dir;
  const Conversation c = converse(dir.path());
  const double seconds = c.you.size() / double(kRate);
  std::printf("conversation: %.1f s, %lld words from \"them\" (voices rms, awb, kal), %lld from \"you\" (slt)\n\n", seconds,
              static_cast<long long>(c.themWords.size()), static_cast<long long>(c.youWords.size()));
  std::printf("| case | path | WER them | WER you | WER both | doubled (raw) | doubled (shown) | labels (shown) | cpu s per s |\n"
              "|---|---|---|---|---|---|---|---|---|\n");

  struct Case {
    const char* name;
    double leakDb;
    int delayMs;
  };
  for (const Case& k : {Case{"headset", 0, 0}, Case{"speakers 6 dB, 20 ms", 6, 20}, Case{"speakers 12 dB, 150 ms", 12, 150}}) {
    const std::vector<int16_t> mic = microphone(c, k.leakDb, k.delayMs);

    // Before: the sum of both, one decoder, no labels.
    std::vector<int16_t> mixed(mic.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = int16_t(std::clamp(int(mic[i]) + c.them[i], -32768, 32767));
    const Recognised one = recognise(mixed, false);
    const double mixedWer = wer(c.spokenWords, words(one.text));
    if (show) std::printf("  mixed: %s\n", qPrintable(one.text));

    // After: the microphone through the echo canceller, each stream gated, two decoders.
    std::vector<int16_t> cleaned = mic;
    const double aecStart = cpuSeconds();
    korvel::audio::EchoCanceller canceller;
    const std::size_t whole = cleaned.size() / korvel::audio::kEchoFrame * korvel::audio::kEchoFrame;
    for (std::size_t at = 0; at + 320 <= whole; at += 320)
      canceller.process(std::span(c.them.data() + at, 320), std::span(cleaned.data() + at, 320));
    const double aecCpu = cpuSeconds() - aecStart;
    const Recognised you = recognise(cleaned, true);
    const Recognised them = recognise(c.them, true);
    if (show) std::printf("  you: %s\n  them: %s\n", qPrintable(you.text), qPrintable(them.text));
    const QStringList youHeard = words(you.text), themHeard = words(them.text);
    // Doubled: the call's words recognised again on the microphone, in "You" utterances that
    // repeat a "Them" one (raw: all of them; shown: those the duplicate rule lets through).
    double rawDoubled = 0, shownDoubled = 0, shownWords = themHeard.size();
    for (const Utterance& u : you.utterances) {
      const Utterance* source = repeated(u, them.utterances, true);
      const double copied = source ? lcs(u.words, source->words) : 0;
      rawDoubled += copied;
      if (repeated(u, them.utterances, false)) continue;  // dropped by the page
      shownDoubled += copied;
      shownWords += u.words.size();
    }
    const double youWer = wer(c.youWords, youHeard), themWer = wer(c.themWords, themHeard);
    const double bothWer = (youWer * c.youWords.size() + themWer * c.themWords.size()) / (c.youWords.size() + c.themWords.size());

    std::printf("| %s | today: mixed, one decoder | | | %.1f %% | | | no labels | %.2f |\n", k.name, 100 * mixedWer, one.cpu / seconds);
    std::printf("| %s | after: two streams, echo canceller, gates | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.2f |\n",
                k.name, 100 * themWer, 100 * youWer, 100 * bothWer, 100 * rawDoubled / c.themWords.size(),
                100 * shownDoubled / c.themWords.size(), 100 * (1 - shownDoubled / shownWords), (aecCpu + you.cpu + them.cpu) / seconds);
    std::fflush(stdout);
  }
  return 0;
}
