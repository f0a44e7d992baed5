// Run once per code path, with KORVEL_CPU_PATH naming it (see CMakeLists.txt): the path the
// environment forces is the one in use, and it writes the portable path's bytes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "screenshot/cpu_features.h"
#include "screenshot/downscale.h"
#include "screenshot/encoder_cases.h"
#include "screenshot/png_encoder.h"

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
