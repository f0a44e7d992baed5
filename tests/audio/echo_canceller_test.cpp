// The echo canceller on speech made at test time (flite voices, sox to 16 kHz): the call's
// sound leaking into the microphone through speakers is removed whatever the delay up to
// 300 ms, and the user's own voice, a different talker, comes through.
#include "audio/echo_canceller.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

namespace korvel::audio {
namespace {

using Signal = std::vector<double>;

// Speech of one flite voice as 16 kHz samples (int16 scale), empty if the tools are missing.
Signal speak(const QString& voice, const QString& text) {
  QTemporaryDir dir;
  const QString wav = dir.filePath("s.wav"), raw = dir.filePath("s.raw");
  const auto run = [](const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  if (!run("flite", {"-voice", voice, "-t", text, "-o", wav})) return {};
  if (!run("sox", {"-D", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw})) return {};
  QFile f(raw);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(bytes.size()) / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
  return Signal(pcm.begin(), pcm.end());
}

double energy(const Signal& s, std::size_t from, std::size_t to) {
  double e = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) e += s[i] * s[i];
  return e;
}

double db(double ratio) { return 10 * std::log10(std::max(ratio, 1e-12)); }

struct Conversation {
  Signal them, you;  // the far end and the user, seconds and at 16 kHz
};

const Conversation& conversation() {
  static const Conversation c = [] {
    Conversation c;
    const Signal a = speak("slt", "Thanks for joining. Could you walk me through the last project you shipped, and what you would change about it today?");
    const Signal b = speak("rms", "How did you decide which parts to build first, and who did you work with on the design?");
    c.them = a;
    c.them.insert(c.them.end(), b.begin(), b.end());
    c.you = speak("awb", "Sure. I built the payment service and I would split the database sooner.");
    return c;
  }();
  return c;
}

struct Played {
  Signal microphone_in, microphone_out;
  std::size_t line = 0;
};

// Plays `them` as the system stream and the user's voice from `you_at` on into the
// microphone, with the system stream leaking in `gain_db` down and `delay_ms` late (no leak
// when gain_db is absent) over faint room noise; returns what the canceller lets through.
Played converse(const Conversation& c, std::optional<double> gain_db, int delay_ms, std::size_t you_at) {
  const std::size_t n = (std::max(c.them.size(), you_at + c.you.size()) / kEchoFrame + 1) * kEchoFrame;
  const std::size_t delay = static_cast<std::size_t>(delay_ms) * kEchoRate / 1000;
  const double gain = gain_db ? std::pow(10.0, -*gain_db / 20) : 0;
  std::mt19937 noise_source(7);
  std::normal_distribution<double> noise(0, 20);
  Played r;
  std::vector<std::int16_t> ref(n, 0), mic(n, 0);
  r.microphone_in.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < c.them.size()) ref[i] = static_cast<std::int16_t>(c.them[i]);
    double m = noise(noise_source);
    if (i >= delay && i - delay < c.them.size()) m += gain * c.them[i - delay];
    if (i >= you_at && i - you_at < c.you.size()) m += c.you[i - you_at];
    r.microphone_in[i] = m;
    mic[i] = static_cast<std::int16_t>(std::clamp(std::round(m), -32768.0, 32767.0));
  }
  EchoCanceller canceller;
  constexpr std::size_t kBlock = 320;  // what one 20 ms drain hands over
  for (std::size_t at = 0; at < n; at += kBlock) {
    const std::size_t len = std::min(kBlock, n - at);
    canceller.process(std::span(ref).subspan(at, len), std::span(mic).subspan(at, len));
  }
  r.microphone_out.assign(mic.begin(), mic.end());
  r.line = canceller.delayLine();
  return r;
}

#define REQUIRE_SPEECH(c)                                                                   \
  do {                                                                                     \
    if ((c).them.empty() || (c).you.empty()) FAIL() << "flite and sox make the test speech"; \
  } while (0)

TEST(EchoCanceller, RemovesTheLeakAtAnyDelayUpTo300Ms) {
  const Conversation& c = conversation();
  REQUIRE_SPEECH(c);
  struct Case {
    double gain_db;
    int delay_ms;
  } cases[] = {{6, 20}, {6, 150}, {12, 80}, {9, 290}};
  for (const auto& k : cases) {
    const Played r = converse(c, k.gain_db, k.delay_ms, c.them.size() + kEchoRate);  // the user speaks after
    // Judged on the second half: the delay estimate and the filter need a moment to settle.
    const std::size_t from = c.them.size() / 2, to = c.them.size();
    const double reduction = db(energy(r.microphone_in, from, to) / energy(r.microphone_out, from, to));
    std::printf("leak %g dB down, %d ms late: %.1f dB removed (delay line %zu ms)\n", k.gain_db, k.delay_ms, reduction,
                r.line * 1000 / kEchoRate);
    EXPECT_GE(reduction, 15) << k.gain_db << " dB, " << k.delay_ms << " ms";
  }
}

// The user's voice while the call is quiet (after it, with the filter trained on the leak) and
// with a headset (no leak at all) comes out as it does when there is no call at all: the
// canceller's own fixed filtering (it takes out DC and rumble) is the only change.
TEST(EchoCanceller, KeepsTheUsersOwnVoice) {
  const Conversation& c = conversation();
  REQUIRE_SPEECH(c);
  Conversation silent_call = c;
  std::fill(silent_call.them.begin(), silent_call.them.end(), 0.0);
  struct Case {
    const char* name;
    std::optional<double> gain_db;
    std::size_t you_at;
  } cases[] = {
      {"after the call spoke, with a leak", 8, c.them.size() + kEchoRate / 2},
      {"over the call once the filter settled, with a leak", 8, c.them.size() / 2},
      {"over the call, with a headset", std::nullopt, 3 * kEchoRate},
      {"after the call spoke, with a headset", std::nullopt, c.them.size() + kEchoRate / 2},
  };
  for (const auto& k : cases) {
    const Played r = converse(c, k.gain_db, 120, k.you_at);
    const Played alone = converse(silent_call, std::nullopt, 120, k.you_at);
    const std::size_t from = k.you_at, to = k.you_at + c.you.size();
    Signal change(r.microphone_out.size());
    for (std::size_t i = from; i < to; ++i) change[i] = r.microphone_out[i] - alone.microphone_out[i];
    const double kept = db(energy(r.microphone_out, from, to) / energy(alone.microphone_out, from, to));
    const double changed = db(energy(change, from, to) / energy(alone.microphone_out, from, to));
    std::printf("%s: voice at %.1f dB of the no-call case, what differs %.1f dB below it\n", k.name, kept, changed);
    EXPECT_NEAR(kept, 0, 1) << k.name;
    // With a leak over the voice, what differs is mostly the leak left over.
    EXPECT_LE(changed, k.gain_db ? -10 : -25) << k.name;
  }
}

TEST(EchoCanceller, RefusesMismatchedBlocks) {
  EchoCanceller canceller;
  std::vector<std::int16_t> ref(kEchoFrame), mic(kEchoFrame * 2), odd(kEchoFrame + 1);
  EXPECT_THROW(canceller.process(ref, mic), std::invalid_argument);
  EXPECT_THROW(canceller.process(odd, odd), std::invalid_argument);
}

}  // namespace
}  // namespace korvel::audio
