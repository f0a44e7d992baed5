// Encoder, downscaler and take_screenshot-path benchmarks.
// Inputs: KORVEL_BENCH_INPUTS names a folder made by make_inputs.sh (2880x1800 RGBA renders
// of local pages); without it, synthetic images stand in. The whole-path benchmarks need an
// X display of at least 2880x1800 in DISPLAY (e.g. Xvfb :192 -screen 0 2880x1800x24).
// KORVEL_CPU_PATH=portable|avx2|avx512 runs the encoder's path of that name (refused when the
// processor lacks it); by default the best one it has.
//
//   korvel_bench_screenshot --table [rounds]   our encoder against libpng (level 1, all
//       filters) at the logical size, interleaved rounds in one run; every output decoded
//       back by libpng and compared byte for byte, ours also with the portable path's file.
//       Prints the path and processor, the median ms of each, the median of the per-round
//       ratios and the sizes in % of raw.
//   korvel_bench_screenshot --shots [count]    take_screenshot's work, stage by stage, over
//       count screenshots in a row (default 20) of each page shown full screen.
//   anything else: the Google Benchmark cases.
#include <benchmark/benchmark.h>
#include <png.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/linux/x11_display_capture.h"
#include "screenshot/downscale.h"
#include "screenshot/capture_step.h"
#include "screenshot/cpu_features.h"
#include "screenshot/png_decode.h"
#include "screenshot/png_encoder.h"
#include "screenshot/preview.h"
#include "screenshot/screen_capture.h"
#include "screenshot/synthetic_images.h"

using namespace korvel;

namespace {

// The size each input file must have, and the least screen size for the whole-path cases.
constexpr std::uint32_t kW = 2880, kH = 1800;

// name → 2880x1800 capture.
const std::map<std::string, Rgba8Image>& captures() {
  // Built on the first call and kept until exit, so references to its images stay valid. A
  // function-local static also works when the first call comes during static initialisation, as it
  // does from registered below.
  static const std::map<std::string, Rgba8Image> images = [] {
    std::map<std::string, Rgba8Image> m;
    const QString dir = qEnvironmentVariable("KORVEL_BENCH_INPUTS");
    if (!dir.isEmpty()) {
      for (const QString& name : QDir(dir).entryList({QStringLiteral("*.rgba")})) {
        QFile f(QDir(dir).filePath(name));
        // The files are bare pixels with no header, so the length is the one check on their shape:
        // 2880 * 1800 * 4 = 20,736,000 bytes. Files of another length are left out.
        if (!f.open(QIODevice::ReadOnly) || f.size() != qint64(kW) * kH * 4) continue;
        Rgba8Image img = Rgba8Image::blank(kW, kH);
        f.read(reinterpret_cast<char*>(img.pixels.data()), f.size());
        m[QFileInfo(name).baseName().toStdString()] = std::move(img);
      }
    }
    // Reached also when the folder is set but held no usable file.
    if (m.empty()) {
      std::fprintf(stderr, "KORVEL_BENCH_INPUTS not set or empty: using synthetic screenshots\n");
      m["editor(synthetic)"] = test::editorImage(kW, kH);
      m["gradient(synthetic)"] = test::gradientImage(kW, kH);
    }
    // The leading z sorts these two after names such as "editor", so captures().begin() and
    // names().front() give a page rather than a test pattern. runShots() skips both by these
    // names.
    m["zflat"] = test::flatImage(kW, kH, 0xF0F0F0FF);
    m["znoise"] = test::noiseImage(kW, kH, 5);
    return m;
  }();
  return images;
}

// The 1440x900 version of a capture, made on first use and cached. Adding to a std::map doesn't
// move its other elements, so references handed out earlier stay valid. A name that captures()
// lacks makes at() throw.
const Rgba8Image& logical(const std::string& name) {
  static std::map<std::string, Rgba8Image> halved;
  auto it = halved.find(name);
  // Noise stays noise only if made at the final size (halving averages it).
  if (it == halved.end() && name == "znoise") it = halved.emplace(name, test::noiseImage(kW / 2, kH / 2, 5)).first;
  // Skipped for noise, which the line above has already added.
  if (it == halved.end()) it = halved.emplace(name, halve(captures().at(name))).first;
  return it->second;
}

std::vector<std::string> names() {
  std::vector<std::string> n;
  for (const auto& [name, image] : captures()) n.push_back(name);
  return n;
}

// The libpng side of the comparison: encodes into memory, as ours does, so no file writing enters
// the time. Returns an empty vector when libpng reports an error.
std::vector<std::uint8_t> encodeLibpng(const Rgba8Image& img) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a nonzero result, so this must be set before
  // the calls that can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // libpng hands over its output in pieces; the callback appends each to out, reached through the
  // io pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Level 1 is zlib's fastest compressing level. With all filters allowed, libpng tries them on
  // each row and keeps the one its heuristic prefers, which costs time and usually makes the file
  // smaller.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(png, img.pixels.data() + y * img.stride());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Throughput is counted in raw pixel bytes, not file bytes, so encoders with different output
// sizes can be compared. The 1440x900 image counts as 5,184,000 bytes a pass.
void setRatio(benchmark::State& state, std::size_t bytes, const Rgba8Image& img) {
  state.counters["pct_of_raw"] = 100.0 * double(bytes) / double(img.pixels.size());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(img.pixels.size()));
}

void BM_EncodePngFast(benchmark::State& state, std::string name) {
  // Fetched before the loop, so loading and halving stay out of the time.
  const Rgba8Image& img = logical(name);
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = encodePngFast(img);
    size = std::size_t(png->size());
    benchmark::DoNotOptimize(png);
  }
  setRatio(state, size, img);
}

void BM_EncodePngFastPortable(benchmark::State& state, std::string name) {
  // The active path outlives this call, so it is put back afterwards; otherwise the cases that run
  // later would be measured on the portable path too.
  const cpu::Path path = cpu::activePath();
  cpu::setActivePath(cpu::Path::kPortable);
  BM_EncodePngFast(state, name);
  cpu::setActivePath(path);
}

void BM_Libpng(benchmark::State& state, std::string name) {
  const Rgba8Image& img = logical(name);
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = encodeLibpng(img);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  setRatio(state, size, img);
}

void BM_Preview(benchmark::State& state, std::string name) {
  // The resize is done once, outside the timing: this case measures the encoding of the small
  // image, and its percentage refers to the small image's raw size.
  const Rgba8Image small = previewImage(logical(name));
  std::size_t size = 0;
  for (auto _ : state) {
    auto png = encodePngFast(small);
    size = std::size_t(png->size());
    benchmark::DoNotOptimize(png);
  }
  setRatio(state, size, small);
}

// The parts of the preview apart: the sparse read of the big image, and the whole data URL.
void BM_PreviewResize(benchmark::State& state, std::string name) {
  const Rgba8Image& img = logical(name);
  // Kept across passes so that the resize can reuse its buffer. The height of 300 keeps the shape
  // of 1440x900 at a width of 480, both sides divided by 3.
  Rgba8Image small;
  for (auto _ : state) {
    resizeNearestInto(img, kPreviewWidth, 300, small);
    benchmark::ClobberMemory();
  }
}

void BM_PreviewDataUrl(benchmark::State& state, std::string name) {
  // Unlike the two cases above, this one times resizing, encoding and building the URL together.
  const Rgba8Image& img = logical(name);
  for (auto _ : state) {
    QString url = previewDataUrl(img);
    benchmark::DoNotOptimize(url);
  }
}

void BM_Halve2880x1800(benchmark::State& state) {
  const Rgba8Image& src = captures().begin()->second;
  // Halving both sides leaves a quarter of the pixels: 1440 * 900 * 4 = 5,184,000 bytes, allocated
  // once so that the loop times the averaging alone.
  PixelBuffer dst(std::size_t(kW / 2) * (kH / 2) * 4);
  for (auto _ : state) {
    halveRgba(src.pixels.data(), kW, kH, dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.pixels.size()));
}

// A plain copy of the same source, as a yardstick for the halving: it shows what moving that much
// memory costs by itself.
void BM_MemcpySource2880x1800(benchmark::State& state) {
  const Rgba8Image& src = captures().begin()->second;
  PixelBuffer dst(src.pixels.size());
  // Writing to the whole buffer first makes the system supply its pages now, so the first timed
  // copy doesn't pay for page faults.
  std::memset(dst.data(), 1, dst.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.pixels.data(), src.pixels.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.pixels.size()));
}

void BM_DownscaleToLogical2880x1800(benchmark::State& state) {
  const Rgba8Image& src = captures().begin()->second;
  for (auto _ : state) {
    // downscaleToLogical() is given the image by move, so each pass needs a new one. Allocating it
    // is inside the timing, while filling it with the source pixels is not.
    Rgba8Image copy = Rgba8Image::blank(kW, kH);
    state.PauseTiming();
    std::memcpy(copy.pixels.data(), src.pixels.data(), src.pixels.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(downscaleToLogical(std::move(copy)));
  }
}

// Puts an image on the X screen in a window covering it, so the capture reads real content.
bool showOnScreen(xcb_connection_t* c, const Rgba8Image& img) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Refuses a screen that would cut the image off, since the capture would then not hold the whole
  // page.
  if (screen->width_in_pixels < img.width || screen->height_in_pixels < img.height) return false;
  // The window is not destroyed here: it lasts until the connection closes, so the caller must
  // keep that open while capturing. A window from a later call is stacked above the earlier ones
  // and covers them.
  const xcb_window_t w = xcb_generate_id(c);
  // The values must follow the order of the mask bits: background pixel 0, then override-redirect
  // 1. The latter keeps a window manager from moving, resizing or framing the window.
  const std::uint32_t values[] = {0, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, std::uint16_t(img.width), std::uint16_t(img.height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(c, w);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, w, 0, nullptr);
  std::vector<std::uint8_t> strip;
  // The X server limits the length of a request, so the image goes over in strips: 100 rows take
  // 1,152,000 bytes, and 1800 rows make 18 strips. The last strip is shorter when the height is
  // not a multiple of 100.
  const std::uint32_t rows = 100;
  for (std::uint32_t y = 0; y < img.height; y += rows) {
    const std::uint32_t h = std::min(rows, img.height - y);
    strip.resize(std::size_t(h) * img.stride());
    for (std::size_t i = 0; i < strip.size(); i += 4) {  // RGBA → BGRX
      const std::uint8_t* p = img.pixels.data() + std::size_t(y) * img.stride() + i;
      strip[i] = p[2];
      strip[i + 1] = p[1];
      strip[i + 2] = p[0];
      strip[i + 3] = 0;
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, std::uint16_t(img.width), std::uint16_t(h), 0, std::int16_t(y),
                  0, screen->root_depth, std::uint32_t(strip.size()), strip.data());
  }
  // Waiting for any reply flushes the queued requests and proves that the server has handled them,
  // so the picture is drawn before the first capture. The reply itself is not needed.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return true;
}

// The work of take_screenshot after the overlay is hidden, stage by stage.
void BM_TakeScreenshotPath(benchmark::State& state, std::string name) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // The error test comes first, so nothing is drawn over a failed connection. A connection in
  // error still has to be released, hence the disconnect on that way out.
  if (xcb_connection_has_error(c) || !showOnScreen(c, captures().at(name))) {
    state.SkipWithError("needs an X display of at least 2880x1800 in DISPLAY");
    xcb_disconnect(c);
    return;
  }
  X11DisplayCapture displays;
  QTemporaryDir dir;
  using Clock = std::chrono::steady_clock;
  double capture = 0, scale = 0, encode = 0, write = 0, preview = 0;
  int i = 0;
  for (auto _ : state) {
    // The capture reports the times of its own stages; the file write, which it doesn't do, is
    // timed here.
    auto shot = grabScaleEncode(displays, nullptr, /*withPreview=*/true);
    const auto t3 = Clock::now();
    // Goes round five file names, so a long run holds at most five files; from the sixth shot on,
    // an existing file is truncated and written again.
    QFile f(dir.filePath(QStringLiteral("%1.png").arg(i++ % 5)));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(shot->png);
    f.close();
    const auto t4 = Clock::now();
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    capture += ms(shot->captureTime);
    scale += ms(shot->scaleTime);
    encode += ms(shot->encodeTime);
    write += ms(t4 - t3);
    preview += ms(shot->previewTime);
  }
  // The counters were summed over the passes, so dividing gives milliseconds per screenshot.
  const double n = double(state.iterations());
  state.counters["capture_ms"] = capture / n;
  state.counters["scale_ms"] = scale / n;
  state.counters["png_ms"] = encode / n;
  state.counters["write_ms"] = write / n;
  state.counters["preview_ms"] = preview / n;
  // Closing the connection also removes the window that was showing the page.
  xcb_disconnect(c);
}

// The steady clock can't jump when the system time is changed, so a difference is never negative.
double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Processor time of the calling thread only; work handed to the X server or to other threads
// doesn't show up in it.
std::chrono::nanoseconds threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Takes a copy, so the caller's values keep their order. An even count averages the middle two: 4,
// 1, 3, 2 gives 2.5. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool decodesTo(const QByteArray& png, const Rgba8Image& img) {
  auto decoded = test::decodeWithLibpng(png);
  if (!decoded || decoded->width != img.width || decoded->height != img.height) return false;
  // The sizes must agree before the comparison below, which reads as many bytes from the image as
  // the decoded side has.
  if (decoded->rgba.size() != img.pixels.size()) return false;
  if (!std::equal(decoded->rgba.begin(), decoded->rgba.end(), img.pixels.begin())) return false;
  // zlib too, apart from libpng: the image data inflates to the right length.
  const std::size_t filtered = (img.stride() + 1) * img.height;
  auto inflated = test::inflateImageData(png, filtered);
  return inflated && inflated->size() == filtered;
}

// path must be the active one, because it is set again after the portable encoding. When it is the
// portable path itself there is nothing to compare. A difference is reported on stderr and
// returned as false.
bool sameAsPortable(const QByteArray& png, const Rgba8Image& img, cpu::Path path) {
  if (path == cpu::Path::kPortable) return true;
  cpu::setActivePath(cpu::Path::kPortable);
  auto portable = encodePngFast(img);
  cpu::setActivePath(path);
  if (portable && *portable == png) return true;
  std::fprintf(stderr, "the %s path's file differs from the portable path's\n", cpu::pathName(path));
  return false;
}

// Interleaved rounds: each round encodes every kind with both encoders, alternating which
// goes first, so the load of other processes falls on both alike. Elapsed and processor time
// (this thread's) are both measured; the speed-up is the median of the per-round ratios.
int runTable(int rounds) {
  const cpu::Path path = cpu::activePath();
  std::printf("path %s on %s\n", cpu::pathName(path), cpu::processorName().c_str());
  std::printf("%-10s %8s %8s %10s %8s %9s %9s\n", "kind", "ours ms", "% raw", "libpng ms", "% raw", "speed-up",
              "cpu s-up");
  bool allOk = true;
  for (const std::string& name : names()) {
    const Rgba8Image& img = logical(name);
    std::vector<double> ours, theirs, ratios, cpuRatios;
    std::size_t oursSize = 0, theirsSize = 0;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
      double a = 0, b = 0, ca = 0, cb = 0;
      // The clocks are read anew for each encoder, so the checks made after one don't count
      // towards the other.
      for (int k = 0; k < 2; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto c0 = threadCpu();
        // True when it is our turn: first in even rounds, second in odd ones. In round 1, k = 0
        // compares true with false, so libpng goes first.
        if ((k == 0) == (r % 2 == 0)) {
          auto png = encodePngFast(img);
          // Both times are taken before the checks below, which would otherwise be counted as
          // encoding.
          a = msSince(t0);
          ca = std::chrono::duration<double, std::milli>(threadCpu() - c0).count();
          oursSize = std::size_t(png->size());
          // Checked in the first round only, to keep later rounds short. Once ok is false the
          // remaining checks of that image are skipped.
          if (r == 0) ok = ok && decodesTo(*png, img) && sameAsPortable(*png, img, path);
        } else {
          auto out = encodeLibpng(img);
          b = msSince(t0);
          cb = std::chrono::duration<double, std::milli>(threadCpu() - c0).count();
          theirsSize = out.size();
          if (r == 0) ok = ok && decodesTo(QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size())), img);
        }
      }
      ours.push_back(a);
      theirs.push_back(b);
      // Above 1 means ours was faster: 20 ms against 5 ms gives 4.0x. As the ratio is taken within
      // a round, its median can differ from the ratio of the two medians printed beside it.
      ratios.push_back(b / a);
      cpuRatios.push_back(cb / ca);
    }
    const double raw = double(img.pixels.size());
    std::printf("%-10s %8.2f %7.2f%% %10.2f %7.2f%% %8.1fx %8.1fx%s\n", name.c_str(), median(ours),
                100.0 * double(oursSize) / raw, median(theirs), 100.0 * double(theirsSize) / raw, median(ratios),
                median(cpuRatios), ok ? "" : "  MISMATCH");
    allOk = allOk && ok;
  }
  std::printf("%dx%d logical pixels, %d interleaved rounds, medians; every output decoded by libpng and compared,\n"
              "ours also with the portable path's file\n",
              kW / 2, kH / 2, rounds);
  // A mismatch in any image makes the exit status 1, so a script can notice it without reading the
  // table.
  return allOk ? 0 : 1;
}

// take_screenshot's work after the settle, as the app does it, count times in a row per page:
// elapsed time, and this thread's processor time (the machine may be shared; the display
// server's copy of the screen is in the elapsed time only).
int runShots(int count) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "needs an X display of at least 2880x1800 in DISPLAY\n");
    return 1;
  }
  X11DisplayCapture displays;
  QTemporaryDir dir;
  std::printf("%-10s %-10s %9s %7s %7s %7s %7s\n", "page", "", "capture*", "png", "write", "preview", "total");
  for (const std::string& name : names()) {
    if (name == "zflat" || name == "znoise") continue;
    // Drawn once per page, over the page before it; the repeated captures then read the same
    // unchanged screen.
    if (!showOnScreen(c, captures().at(name))) {
      std::fprintf(stderr, "needs an X display of at least 2880x1800 in DISPLAY\n");
      return 1;
    }
    // Slots 0 to 3 are the stages in the order of the table's columns, slot 4 is their total.
    std::vector<double> wall[5], cpu[5];
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (int i = 0; i < count; ++i) {
      // As take_screenshot does it: the preview made before the encoding, the file after.
      auto shot = grabScaleEncode(displays, nullptr, /*withPreview=*/true);
      if (!shot) {
        std::fprintf(stderr, "capture failed: %s\n", qPrintable(shot.error()));
        return 1;
      }
      const auto t0 = std::chrono::steady_clock::now();
      const auto c0 = threadCpu();
      // Opening, writing and closing are timed together, as all of them belong to saving the file.
      QFile f(dir.filePath(QStringLiteral("%1.png").arg(i % 5)));
      f.open(QIODevice::WriteOnly | QIODevice::Truncate);
      f.write(shot->png);
      f.close();
      const double write = msSince(t0), writeCpu = ms(threadCpu() - c0);
      const double previewMs = ms(shot->previewTime), previewCpu = ms(shot->previewCpu);
      if (shot->preview.isEmpty()) return 1;
      // Grab and halving are added up here because they share one column, and captureCpu stands
      // beside that sum in the row below. Both arrays must keep the order capture, png, write,
      // preview.
      const double w[4] = {ms(shot->captureTime + shot->scaleTime), ms(shot->encodeTime), write, previewMs};
      const double u[4] = {ms(shot->captureCpu), ms(shot->encodeCpu), writeCpu, previewCpu};
      double tw = 0, tu = 0;
      for (int k = 0; k < 4; ++k) {
        wall[k].push_back(w[k]);
        cpu[k].push_back(u[k]);
        tw += w[k];
        tu += u[k];
      }
      // Totals are formed per screenshot, so the median total need not equal the sum of the stage
      // medians: stages of 1, 2, 9 and 9, 2, 1 ms have medians of 2 each, but totals of 10, 4, 10
      // with median 10.
      wall[4].push_back(tw);
      cpu[4].push_back(tu);
    }
    auto row = [&](const char* what, std::vector<double>* v, bool max) {
      std::printf("%-10s %-10s", name.c_str(), what);
      // The first column is 9 wide and the others 7, matching the header line.
      for (int k = 0; k < 5; ++k) std::printf(" %*.2f", k ? 7 : 9, max ? *std::max_element(v[k].begin(), v[k].end()) : median(v[k]));
      std::printf("\n");
    };
    row("median", wall, false);
    row("max", wall, true);
    row("cpu median", cpu, false);
  }
  std::printf("%d screenshots in a row per page, 2880x1800 screen, ms, besides the 50 ms settle\n"
              "* the grab with the halving, done straight from the captured frame\n",
              count);
  xcb_disconnect(c);
  return 0;
}

// Runs before main(), since the cases are named after the images found at run time and must be
// registered before the library runs them. This also means the inputs are loaded in the --table
// and --shots modes.
const bool registered = [] {
  for (const std::string& name : names()) {
    benchmark::RegisterBenchmark(("EncodePngFast/" + name).c_str(), BM_EncodePngFast, name)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Libpng_level1_allfilters/" + name).c_str(), BM_Libpng, name)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("EncodePngFastPortable/" + name).c_str(), BM_EncodePngFastPortable, name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Preview480/" + name).c_str(), BM_Preview, name)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PreviewResize/" + name).c_str(), BM_PreviewResize, name)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PreviewDataUrl/" + name).c_str(), BM_PreviewDataUrl, name)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("Halve2880x1800", BM_Halve2880x1800)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("MemcpySource2880x1800", BM_MemcpySource2880x1800)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DownscaleToLogical2880x1800", BM_DownscaleToLogical2880x1800)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("TakeScreenshotPath/editor", BM_TakeScreenshotPath,
                               captures().count("editor") ? std::string("editor") : names().front())
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  // A result without a path means that the requested one was refused; the run stops with status 2
  // rather than measure a different path. With no request, the default path stays.
  if (const auto chosen = cpu::pathFromEnvironment(); chosen && !chosen->path) {
    std::fprintf(stderr, "%s\n", chosen->error.c_str());
    return 2;
  }
  // The two own modes are handled before the library sees the arguments, as it would reject their
  // flags. An optional number sets the rounds or the count.
  if (argc >= 2 && std::strcmp(argv[1], "--table") == 0) return runTable(argc >= 3 ? std::atoi(argv[2]) : 15);
  if (argc >= 2 && std::strcmp(argv[1], "--shots") == 0) return runShots(argc >= 3 ? std::atoi(argv[2]) : 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
