// Run once per code path, with KORVEL_CPU_PATH naming it (see CMakeLists.txt): the path the
// environment forces is the one in use, and it writes the portable path's bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstring>

#include "screenshot/cpu_features.h"
#include "screenshot/downscale.h"
#include "screenshot/encoder_cases.h"
#include "screenshot/png_encoder.h"
#include "screenshot/png_filter.h"

#include <random>

using namespace korvel;
using namespace korvel::test;

namespace {

// The path KORVEL_CPU_PATH names, or why the test cannot run on it here.
struct Forced {
  std::optional<cpu::Path> path;
  std::string skip;
};

Forced forcedPath() {
  const QString name = qEnvironmentVariable("KORVEL_CPU_PATH");
  if (name.isEmpty()) return {std::nullopt, "KORVEL_CPU_PATH is not set"};
  for (cpu::Path p : {cpu::Path::kPortable, cpu::Path::kAvx2, cpu::Path::kAvx512}) {
    if (name != QLatin1String(cpu::pathName(p))) continue;
    if (!cpu::supports(p)) return {std::nullopt, "this processor lacks the " + name.toStdString() + " path"};
    return {p, {}};
  }
  return {};  // an unknown name fails the test
}

// The benchmark's screens at the logical size: its rendered pages when KORVEL_BENCH_INPUTS
// names them, and always the synthetic ones it falls back to.
struct Screen {
  std::string name;
  Rgba8Image image;
};

std::vector<Screen> benchmarkScreens() {
  std::vector<Screen> screens;
  screens.push_back({"editor", editorImage(1440, 900)});
  screens.push_back({"gradient", gradientImage(1440, 900)});
  screens.push_back({"flat", flatImage(1440, 900, 0xF0F0F0FF)});
  screens.push_back({"noise", noiseImage(1440, 900, 5)});
  const QString dir = qEnvironmentVariable("KORVEL_BENCH_INPUTS");
  if (dir.isEmpty()) return screens;
  for (const QString& file : QDir(dir).entryList({QStringLiteral("*.rgba")})) {
    QFile f(QDir(dir).filePath(file));
    if (!f.open(QIODevice::ReadOnly) || f.size() != qint64(2880) * 1800 * 4) continue;
    Rgba8Image img = Rgba8Image::blank(2880, 1800);
    f.read(reinterpret_cast<char*>(img.pixels.data()), f.size());
    screens.push_back({file.toStdString(), halve(img)});
  }
  return screens;
}

QByteArray encodeOn(cpu::Path path, const Rgba8Image& image) {
  PathScope scope(path);
  auto png = encodePngFast(image);
  return png ? *png : QByteArray();
}

}  // namespace

TEST(EncoderPath, TheEnvironmentChoosesThePath) {
  const Forced forced = forcedPath();
  if (!forced.skip.empty()) GTEST_SKIP() << forced.skip;
  ASSERT_TRUE(forced.path) << "unknown KORVEL_CPU_PATH";
  const cpu::Path path = *forced.path;
  EXPECT_EQ(cpu::activePath(), path);
  const auto fromEnvironment = cpu::pathFromEnvironment();
  ASSERT_TRUE(fromEnvironment && fromEnvironment->path);
  EXPECT_EQ(*fromEnvironment->path, path);
}

TEST(EncoderPath, WritesThePortableBytesOnEveryStrategyAndScreen) {
  const Forced forced = forcedPath();
  if (!forced.skip.empty()) GTEST_SKIP() << forced.skip;
  ASSERT_TRUE(forced.path) << "unknown KORVEL_CPU_PATH";
  const cpu::Path path = *forced.path;
  using Strategy = deflate::FastDeflate::Strategy;
  std::vector<RoundTripCase> cases = hardCases();
  for (auto& c : roundTripCases()) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    for (Strategy strategy : {Strategy::kAuto, Strategy::kRuns, Strategy::kMatches}) {
      SCOPED_TRACE(std::string(c.name) + " strategy " + std::to_string(int(strategy)));
      setEncoderStrategy(strategy);
      const QByteArray ours = encodeOn(path, c.image);
      ASSERT_FALSE(ours.isEmpty());
      EXPECT_EQ(ours, encodeOn(cpu::Path::kPortable, c.image));
    }
  }
  setEncoderStrategy(Strategy::kAuto);
  for (const auto& c : benchmarkScreens()) {
    const QByteArray ours = encodeOn(path, c.image);
    // Another image in between: nothing of one encoding may change the next one's file.
    ASSERT_FALSE(encodeOn(path, editorImage(640, 400)).isEmpty());
    EXPECT_EQ(ours, encodeOn(cpu::Path::kPortable, c.image)) << c.name;
  }
}

// The cost-scored filters on their own (their sums, choice and bytes), where a wrong cost shows
// at once: rows whose
// filtered bytes are small, at the edges of what the vector paths' short table holds (-8 and
// 7 in, -9 and 8 out), or mixed with larger ones at several shares, under tables of several
// shapes; every width around the vector widths.
TEST(EncoderPath, CostScoredFiltersMatchThePortableOnes) {
  const Forced forced = forcedPath();
  if (!forced.skip.empty()) GTEST_SKIP() << forced.skip;
  ASSERT_TRUE(forced.path) << "unknown KORVEL_CPU_PATH";
  std::mt19937 rng(29);
  auto byteOf = [&](int lo, int hi) { return std::uint8_t(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  struct Table {
    const char* name;
    std::uint8_t bits[256];
  };
  std::vector<Table> tables(3);
  tables[0].name = "short codes for small bytes";
  tables[1].name = "random lengths";
  tables[2].name = "long codes for small bytes";
  for (int v = 0; v < 256; ++v) {
    const int magnitude = std::abs(int(std::int8_t(std::uint8_t(v))));
    tables[0].bits[v] = std::uint8_t(std::min(15, 2 + magnitude / 4));
    tables[1].bits[v] = byteOf(1, 15);
    tables[2].bits[v] = std::uint8_t(std::max(1, 15 - magnitude / 9));
  }
  struct Kind {
    const char* name;
    double largeShare;  // share of bytes changed by any amount, the rest by -3..3
    bool edges;         // every byte one step past the row above, by -9, -8, 7 or 8
  };
  const Kind kinds[] = {{"small", 0, false}, {"edges", 0, true}, {"rare large", 0.002, false},
                        {"some large", 0.05, false}, {"half large", 0.5, false}, {"noise", 1, false}};
  const int edgeSteps[] = {-9, -8, 7, 8};
  for (std::size_t pixels : {1, 2, 7, 8, 9, 16, 17, 40, 129, 257, 1440}) {
    const std::size_t n = pixels * 4;
    std::vector<std::uint8_t> prev(n), cur(n), ours(n), portable(n), scratch(3 * n);
    for (const Kind& kind : kinds) {
      for (const Table& table : tables) {
        for (int round = 0; round < 4; ++round) {
          SCOPED_TRACE(std::string(kind.name) + ", " + table.name + ", " + std::to_string(pixels) + " pixels, round " +
                       std::to_string(round));
          // The row above is nearly flat, so all four filters stay small where cur changes
          // little; cur follows a different predictor each round, so each filter wins somewhere.
          for (auto& b : prev) b = kind.largeShare == 1 ? byteOf(0, 255) : byteOf(0x7F, 0x81);
          for (std::size_t i = 0; i < n; ++i) {
            const int left = i >= 4 ? cur[i - 4] : 0x80;
            const int predicted = round == 0 ? prev[i] : round == 1 ? left : round == 2 ? 0x80 : (left + prev[i]) / 2;
            const int change = std::bernoulli_distribution(kind.largeShare)(rng) ? byteOf(0, 255) : byteOf(0, 6) - 3;
            cur[i] = kind.edges ? std::uint8_t(prev[i] + edgeSteps[round]) : std::uint8_t(predicted + change);
          }
          png::FilterType chosen;
          png::FilterScores scores;
          {
            PathScope scope(*forced.path);
            scores = png::costScores(cur.data(), prev.data(), n, ours.data(), scratch.data(), table.bits);
            chosen = png::filterRowByCost(cur.data(), prev.data(), n, ours.data(), scratch.data(), table.bits);
          }
          PathScope scope(cpu::Path::kPortable);
          const png::FilterScores expected =
              png::costScores(cur.data(), prev.data(), n, portable.data(), scratch.data(), table.bits);
          EXPECT_EQ(scores.up, expected.up);
          EXPECT_EQ(scores.sub, expected.sub);
          EXPECT_EQ(scores.average, expected.average);
          EXPECT_EQ(scores.paeth, expected.paeth);
          EXPECT_EQ(chosen, png::filterRowByCost(cur.data(), prev.data(), n, portable.data(), scratch.data(), table.bits));
          EXPECT_EQ(ours, portable);
        }
      }
    }
  }
}

// The deflate stage on its own: spans of literals of every length around the vector widths,
// between zero runs, of bytes that are small, at the edges of the vector writers' short table
// (-8 and 7 in, -9 and 8 out), mixed with any byte, or repeating at distances in and out of
// the search's reach; every strategy, with a sampled table and without.
TEST(EncoderPath, DeflateStreamsMatchThePortableOnes) {
  const Forced forced = forcedPath();
  if (!forced.skip.empty()) GTEST_SKIP() << forced.skip;
  ASSERT_TRUE(forced.path) << "unknown KORVEL_CPU_PATH";
  using Strategy = deflate::FastDeflate::Strategy;
  std::mt19937 rng(30);
  const int edges[] = {-9, -8, 7, 8};
  auto stream = [&](cpu::Path path, const std::vector<std::uint8_t>& data, Strategy strategy, bool sampled) {
    PathScope scope(path);
    deflate::FastDeflate d;
    d.setStrategy(strategy);
    d.begin(1001, data.size());
    if (sampled) {
      std::uint32_t freq[286] = {};
      deflate::FastDeflate::countRunSymbols(data.data(), std::min<std::size_t>(data.size(), 4000), freq);
      d.setSampledFrequencies(freq);
    }
    std::memcpy(d.reserve(data.size()), data.data(), data.size());
    d.commit(data.size());
    d.finish();
    return std::vector<std::uint8_t>(d.stream(), d.stream() + d.streamSize());
  };
  // Repeats at distances around the window's end (32768) and past it.
  const std::size_t distances[] = {4, 8, 1000, 32764, 32768, 32772, 40000};
  for (const char* mix : {"small", "edges", "mixed", "repeats"}) {
    std::vector<std::uint8_t> data;
    for (std::size_t span : {1, 7, 8, 31, 32, 33, 63, 64, 65, 95, 96, 97, 200, 5000, 20000}) {
      for (int copy = 0; copy < 3; ++copy) {
        for (std::size_t i = 0; i < span; ++i) {
          const int r = int(rng() % 1000);
          const std::size_t d = distances[r % 7];
          if (mix[0] == 'r' && r < 900 && d <= data.size() && data[data.size() - d]) {
            data.push_back(data[data.size() - d]);
            continue;
          }
          const int v = mix[0] == 's' ? r % 16 - 8 : mix[0] == 'e' ? edges[r % 4] : r < 20 || mix[0] == 'r' ? int(rng()) : r % 16 - 8;
          data.push_back(std::uint8_t(v == 0 ? 1 : v));
        }
        data.insert(data.end(), 30, 0);
      }
    }
    for (Strategy strategy : {Strategy::kAuto, Strategy::kRuns, Strategy::kMatches}) {
      for (bool sampled : {false, true}) {
        SCOPED_TRACE(std::string(mix) + " strategy " + std::to_string(int(strategy)) + (sampled ? " sampled" : ""));
        EXPECT_EQ(stream(*forced.path, data, strategy, sampled), stream(cpu::Path::kPortable, data, strategy, sampled));
      }
    }
  }
  // A four-byte pattern seen again exactly d bytes later, both times where the search looks (a
  // pixel step from its span's start), over a background that hashes elsewhere: reached up to
  // the window's end and not past it.
  for (std::size_t d : {32764, 32767, 32768, 32769, 32770, 32772}) {
    constexpr std::size_t kFirst = 1000, kRun = 30;
    const std::size_t firstSpan = 2000 + (kFirst + d - kRun - 2000) % 4;
    std::vector<std::uint8_t> data(kFirst + d + 100, 1);
    std::fill_n(data.begin() + std::ptrdiff_t(firstSpan), kRun, 0);
    for (std::size_t at : {kFirst, kFirst + d}) {
      for (int i = 0; i < 4; ++i) data[at + std::size_t(i)] = std::uint8_t(0xA1 + 0x11 * i);
    }
    SCOPED_TRACE("pattern again at distance " + std::to_string(d));
    EXPECT_EQ(stream(*forced.path, data, Strategy::kMatches, false),
              stream(cpu::Path::kPortable, data, Strategy::kMatches, false));
  }
}
