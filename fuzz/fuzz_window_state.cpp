// window-state.json as the app reads it at start-up: the store opens any bytes (a damaged
// file is kept aside and replaced by an empty store), the saved bounds become a restore plan
// a window can take, and a saved file reads back as it was written.
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cmath>

#include "base/key_value_store.h"
#include "fuzz_support.h"
#include "window/window_geometry.h"

namespace {
const QString kFile = QStringLiteral("window-state.json");

// NaN and both infinities fail the first test; the limit itself still fits, on either side of
// zero.
bool fitsWindow(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  FuzzedDataProvider in(data, size);
  const double scale = in.ConsumeBool() ? 1.0 : in.ConsumeFloatingPoint<double>();
  // No monitor list at all and an empty list are different inputs to the plan; both occur, since
  // the count below may be 0.
  std::optional<std::vector<QRect>> monitors;
  if (in.ConsumeBool()) {
    monitors.emplace();
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n)
      monitors->push_back(QRect(in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>(),
                                in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>()));
  }
  const QByteArray file = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

  // The directory outlives a single run, so it is emptied first; otherwise files left by an
  // earlier input could change this result.
  QDir(dir.path()).removeRecursively();
  QDir().mkpath(dir.path());
  {
    // The inner scope closes the file, which flushes its bytes before the store opens it. A short
    // write ends the run, because the size check below compares with the full input.
    QFile out(QDir(dir.path()).filePath(kFile));
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) return 0;
  }
  bool recovered = false;
  korvel::KeyValueStore store(dir.path(), [&](const QString&, const QString&, const QString& keptAs) {
    recovered = true;
    FUZZ_CHECK(!keptAs.isEmpty() && QFile(keptAs).size() == file.size());  // nothing lost
  });
  auto opened = store.open(kFile);
  FUZZ_CHECK(opened.ok());
  const QJsonObject values = (*opened)->snapshot();
  // This holds one way only: a file containing an empty object is also empty, without any
  // recovery.
  FUZZ_CHECK(!recovered || values.isEmpty());

  const QJsonValue bounds = values.value(QStringLiteral("windowBounds"));
  // The plan is asked for only with a finite scale above zero, so the limits below are checked
  // under that condition.
  if (std::isfinite(scale) && scale > 0) {
    const auto plan = korvel::geometry::planRestore(bounds, scale, monitors);
    if (plan.size) {
      FUZZ_CHECK(plan.size->width() >= 1 && plan.size->width() <= korvel::geometry::kMaxDimension);
      FUZZ_CHECK(plan.size->height() >= 1 && plan.size->height() <= korvel::geometry::kMaxDimension);
    }
    if (plan.moveTo) {
      FUZZ_CHECK(fitsWindow(plan.moveTo->x(), korvel::geometry::kMaxCoordinate));
      FUZZ_CHECK(fitsWindow(plan.moveTo->y(), korvel::geometry::kMaxCoordinate));
    }
    // Moving to a saved place and centring exclude each other; a plan may also do neither.
    FUZZ_CHECK(!(plan.moveTo && plan.center));
    const QJsonObject merged = korvel::geometry::mergeBounds(bounds, QPoint(10, 20), std::nullopt, scale);
    (*opened)->set(QStringLiteral("windowBounds"), merged);
  }
  const double opacity = korvel::geometry::clampOpacity(values.value(QStringLiteral("opacity")).toDouble());
  FUZZ_CHECK(!(opacity < 0.4) && !(opacity > 1.0));

  // What is saved reads back unchanged.
  const QJsonObject before = (*opened)->snapshot();
  FUZZ_CHECK((*opened)->save().ok());
  // A second store reads the directory afresh, so the comparison covers what reached the disk,
  // merged bounds included.
  korvel::KeyValueStore again(dir.path());
  auto reopened = again.open(kFile);
  FUZZ_CHECK(reopened.ok() && (*reopened)->snapshot() == before);
  return 0;
}
