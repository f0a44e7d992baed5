/*
 * Runs the screenshot commands through a command table against a fake display and checks what they
 * leave behind: queue entries, PNG files, events, window calls and dialogs. Before each test the
 * fixture builds the table and swaps in recording versions of the dialog and opener services, so a
 * test acts through invoke and then reads the recorders. Showing the window again and opening a
 * dialog can happen after invoke has returned, so those results are polled with waitUntil. The
 * last tests cover the startup cleanup and the helpers for file names and quoted paths.
 */
#include "app/commands.h"
#include "screenshot/screenshot_commands.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sstream>

#include "base/logging.h"
#include "platform/fake/fake_display_capture.h"
#include "screenshot/capture_step.h"
#include "screenshot/permission_dialog.h"
#include "screenshot/png_decode.h"
#include "screenshot/screen_capture.h"
#include "screenshot/screenshot_files.h"
#include "screenshot/screenshot_queue.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"

using namespace korvel;
using korvel::test::invoke;

namespace {

// Plays the user's part: message() records what it was given and at once returns the preset
// answer, an index into the button list. The mutex lets the command side append while the test
// thread counts.
class RecordingDialogs : public Dialogs {
 public:
  std::optional<int> message(const QString& title, const QString& text, const QStringList& buttons) override {
    QMutexLocker lock(&mutex);
    shown.push_back({title, text, buttons});
    return answer;
  }
  // No test here needs a path to save to, so a request ends without one.
  std::optional<QString> saveFile(const QString&, const QString&, const std::vector<Filter>&) override {
    return std::nullopt;
  }
  // Takes the lock because waitUntil polls it while message() may still be appending. Tests read
  // shown directly only after a wait has seen the dialog through.
  int count() {
    QMutexLocker lock(&mutex);
    return int(shown.size());
  }
  struct Shown {
    QString title, text;
    QStringList buttons;
  };
  QMutex mutex;
  std::vector<Shown> shown;
  // Set this before running the command, since message() reads it whenever the dialog comes up.
  std::optional<int> answer = 1;  // Cancel
};

class RecordingOpener : public Opener {
 public:
  Result<void> openUrl(const QString& url) override {
    QMutexLocker lock(&mutex);
    urls.push_back(url);
    return fail(QStringLiteral("no handler"));  // failures to open are ignored
  }
  Result<void> openProgram(const QString&, const QStringList&) override { return {}; }
  // Returns a copy made under the lock, so a caller can index the result while further URLs
  // arrive.
  QStringList opened() {
    QMutexLocker lock(&mutex);
    return urls;
  }
  QMutex mutex;
  QStringList urls;
};

// A display of 2x the logical size whose frame is a BGRA pattern with varied alpha.
FakeDisplayCapture::Display patternDisplay(std::uint32_t w, std::uint32_t h) {
  // The logical rect is half the frame in each direction: 1000x600 pixels make a 500x300 rect.
  FakeDisplayCapture::Display d;
  d.id = 1;
  d.rect = QRect(0, 0, int(w / 2), int(h / 2));
  d.main = true;
  d.width = w;
  d.height = h;
  // Each row carries 64 spare bytes, so 1000 pixels take 4064 bytes. Code that assumed width * 4
  // as the stride would read skewed rows.
  d.bytesPerRow = std::size_t(w) * 4 + 64;
  d.bgra.resize(d.bytesPerRow * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = d.bgra.data() + y * d.bytesPerRow + x * 4;
      // Each channel follows the position in its own way, so swapped channels or shifted rows show
      // up as wrong values. The casts wrap at 256: x=300, y=2 gives B=44, G=2, R=200 (37 * 40 =
      // 1480) and A=202.
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(y);
      p[2] = std::uint8_t((x / 8) * 40);
      p[3] = std::uint8_t(200 + (x + y) % 50);
    }
  }
  return d;
}

}  // namespace

// Holds the command table, the app and the fakes. The raw dialogs and opener pointers refer to
// objects owned by app.services, so they hold only as long as those services are not replaced.
class ScreenshotCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    table = buildCommandTable();
    // Wraps captureForAssist in a command that exists only in this table, so the tests can run the
    // coroutine through invoke like the others. A failure is passed on as it is; the PNG bytes
    // travel as Base64 because a JSON value cannot hold raw bytes.
    table.async<NoArgs>(QStringLiteral("test_capture_for_assist"), [](AppContext& ctx, NoArgs) -> QCoro::Task<CommandResult> {
      Result<QByteArray> png = co_await captureForAssist(ctx);
      if (!png) co_return png.failure();
      co_return QJsonValue(QString::fromLatin1(png->toBase64()));
    });
    displays = std::make_shared<FakeDisplayCapture>();
    displays->setDisplays({patternDisplay(1000, 600)});
    // The fixture keeps sharing this object, so a test can still change access or the capture
    // error after the app has received it.
    app.platform.displays = displays;
    auto d = std::make_unique<RecordingDialogs>();
    // The pointer must be taken before the move below, which leaves d empty.
    dialogs = d.get();
    app.services.dialogs = std::move(d);
    auto o = std::make_unique<RecordingOpener>();
    opener = o.get();
    app.services.opener = std::move(o);
  }
  QString dir() const { return QDir(app.dataDir.path()).filePath(QStringLiteral("screenshots")); }
  QStringList queue() { return app.state.screenshot_queue.get(); }

  CommandTable table;
  test::TestApp app;
  std::shared_ptr<FakeDisplayCapture> displays;
  RecordingDialogs* dialogs = nullptr;
  RecordingOpener* opener = nullptr;
};

TEST_F(ScreenshotCommands, TakeScreenshotHidesCapturesWritesQueuesAndAnnounces) {
  auto& main = app.addMain();
  main.visible = true;
  std::ostringstream logLines;
  logging::setSinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(logLines)});

  auto result = invoke(table, app.ctx, "take_screenshot");
  ASSERT_TRUE(result) << result.error().toStdString();
  EXPECT_TRUE(result->isNull());
  // The window comes back independently of the command's result, so wait for it before comparing
  // the recorded calls.
  ASSERT_TRUE(test::waitUntil([&] { return main.visible; }));
  EXPECT_EQ(main.calls, (std::vector<std::string>{"hide", "show"}));

  const QStringList queued = queue();
  ASSERT_EQ(queued.size(), 1);
  const QString path = queued[0];
  EXPECT_EQ(QFileInfo(path).absolutePath(), dir());
  // A name is a number without leading zeros, a dash, and exactly eight lower-case hex digits.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]*-[0-9a-f]{8}\\.png$")).match(QFileInfo(path).fileName()).hasMatch())
      << path.toStdString();

  // The file is the downscaled capture (1000x600 is small enough to keep), R,G,B,A.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  auto decoded = test::decodeWithLibpng(file.readAll());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1000u);
  EXPECT_EQ(decoded->height, 600u);
  // Byte offset of the pixel at x=9, y=7 in tightly packed rows: (7 * 1000 + 9) * 4 = 28036. The
  // source pixel is B=9, G=7, R=40, A=216, so finding 40, 7, 9, 216 shows that red and blue were
  // exchanged, the row padding dropped and the alpha kept.
  const std::size_t at = (7 * 1000 + 9) * 4;
  EXPECT_EQ(decoded->rgba[at + 0], (9 / 8) * 40);
  EXPECT_EQ(decoded->rgba[at + 1], 7);
  EXPECT_EQ(decoded->rgba[at + 2], 9);
  EXPECT_EQ(decoded->rgba[at + 3], 200 + 16);

  const auto events = app.events.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "screenshot-taken");
  const QJsonObject payload = events[0].second.toObject();
  EXPECT_EQ(payload.keys(), (QStringList{"path", "preview"}));
  EXPECT_EQ(payload["path"].toString(), path);
  const QString preview = payload["preview"].toString();
  ASSERT_TRUE(preview.startsWith("data:image/png;base64,"));
  // 22 is the length of the data URL prefix checked above; the rest is plain Base64.
  auto previewPng = test::decodeWithLibpng(QByteArray::fromBase64(preview.mid(22).toLatin1()));
  ASSERT_TRUE(previewPng);
  // The preview is narrowed to 480 pixels and keeps its proportions: 600 * 480 / 1000 = 288.
  EXPECT_EQ(previewPng->width, 480u);
  EXPECT_EQ(previewPng->height, 288u);

  const std::string line = logLines.str();
  // Timings differ from run to run, so only their form and unit are matched, while the frame size
  // is fixed. The pattern is not anchored, so other log output around the line does no harm.
  const QRegularExpression format(QStringLiteral(
      "\\[korvel_lib::screenshot\\]\\[info\\] \\[screenshot\\] 1000x600 capture=[0-9.]+(ns|µs|ms|s) "
      "scale=[0-9.]+(ns|µs|ms|s) png=[0-9.]+(ns|µs|ms|s) \\([0-9]+KB\\) preview=[0-9.]+(ns|µs|ms|s) total=[0-9.]+(ns|µs|ms|s)"));
  EXPECT_TRUE(format.match(QString::fromStdString(line)).hasMatch()) << line;
  logging::setSinks({});
}

TEST_F(ScreenshotCommands, SixthScreenshotEvictsAndDeletesTheFirst) {
  QStringList taken;
  // The newest entry sits at the end of the queue. The queue keeps five, so the sixth capture
  // drops taken[0] and leaves taken[1] to taken[5] in order.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(invoke(table, app.ctx, "take_screenshot"));
    taken.append(queue().last());
  }
  EXPECT_EQ(queue(), taken.mid(1));
  EXPECT_FALSE(QFile::exists(taken[0]));
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(QFile::exists(taken[i]));
  EXPECT_EQ(QSet<QString>(taken.begin(), taken.end()).size(), 6) << "names are unique";
  EXPECT_EQ(dialogs->count(), 0);
}

TEST_F(ScreenshotCommands, DeleteScreenshotMatchesExactPathsOnly) {
  ASSERT_TRUE(invoke(table, app.ctx, "take_screenshot"));
  ASSERT_TRUE(invoke(table, app.ctx, "take_screenshot"));
  const QStringList before = queue();
  const QString path = before[0];
  // A refused path still comes back as a normal result with success false, which is why the calls
  // below can read the object directly.
  const QJsonObject notQueued{{"error", "Screenshot is not in the capture queue"}, {"success", false}};
  // Near misses: other letter case, a trailing slash, and a path in the right folder that was
  // never queued. A lookup that ignored case or tidied the path would accept one of the first two.
  for (const QString& other : {path.toUpper(), path + "/", dir() + "/nothing.png"}) {
    EXPECT_EQ(invoke(table, app.ctx, "delete_screenshot", {{"path", other}})->toObject(), notQueued) << other.toStdString();
  }
  EXPECT_EQ(queue(), before);
  EXPECT_TRUE(QFile::exists(path));

  EXPECT_EQ(invoke(table, app.ctx, "delete_screenshot", {{"path", path}})->toObject(), (QJsonObject{{"success", true}}));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(queue(), before.mid(1));

  // Queued but already gone from disk: dequeued, reported.
  ASSERT_TRUE(QFile::remove(before[1]));
  // success here says that the entry left the queue; fileDeleted and error report separately on
  // the disk.
  const QJsonObject gone = invoke(table, app.ctx, "delete_screenshot", {{"path", before[1]}})->toObject();
  EXPECT_EQ(gone["success"], true);
  EXPECT_EQ(gone["fileDeleted"], false);
  EXPECT_FALSE(gone["error"].toString().isEmpty());
  EXPECT_TRUE(queue().isEmpty());

  // Leaving out the argument fails the call itself, unlike an unknown path.
  auto missing = invoke(table, app.ctx, "delete_screenshot");
  EXPECT_FALSE(missing) << "path is required";
}

TEST_F(ScreenshotCommands, ClearScreenshotsCountsEntriesAndFailedDeletions) {
  // An empty queue counts as success, with both counters at zero.
  EXPECT_EQ(invoke(table, app.ctx, "clear_screenshots")->toObject(),
            (QJsonObject{{"cleared", 0}, {"failed", 0}, {"success", true}}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(invoke(table, app.ctx, "take_screenshot"));
  const QStringList files = queue();
  // With one file already gone, its deletion fails but its entry is still cleared: 3 cleared, 1
  // failed, and success stays true.
  ASSERT_TRUE(QFile::remove(files[1]));
  EXPECT_EQ(invoke(table, app.ctx, "clear_screenshots")->toObject(),
            (QJsonObject{{"cleared", 3}, {"failed", 1}, {"success", true}}));
  EXPECT_TRUE(queue().isEmpty());
  for (const QString& f : files) EXPECT_FALSE(QFile::exists(f));
}

TEST_F(ScreenshotCommands, DeniedAccessFailsAndShowsTheDialogOncePerThirtySeconds) {
  auto& main = app.addMain();
  main.visible = true;
  displays->setAccess(false);
  dialogs->answer = 0;  // "Open System Settings"
  // All three calls must fail with the same error, but the second and third fall within the
  // thirty-second pause and so may not open another dialog.
  for (int i = 0; i < 3; ++i) {
    auto r = invoke(table, app.ctx, "take_screenshot");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kScreenCaptureBlocked);
  }
  // The settings URL is opened only once the dialog has been answered, so seeing it means that the
  // dialog is already recorded.
  ASSERT_TRUE(test::waitUntil([&] { return opener->opened().size() == 1; }));
  EXPECT_EQ(dialogs->count(), 1);
  EXPECT_EQ(dialogs->shown[0].title, "Screen Recording permission required");
  EXPECT_EQ(dialogs->shown[0].text,
            "Screen Recording access for Korvel is currently denied.\n\nOpen System Settings → Privacy & Security → "
            "Screen & System Audio Recording, enable Korvel, then quit and reopen the app for the change to take effect.");
  EXPECT_EQ(dialogs->shown[0].buttons, (QStringList{"Open System Settings", "Cancel"}));
  EXPECT_EQ(opener->opened()[0], "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");
  EXPECT_TRUE(main.calls.empty()) << "nothing hidden without access";
  // Access is checked before a frame is requested, not derived from a failed capture.
  EXPECT_EQ(displays->captureCount(), 0);

  // Thirty seconds later a new failure shows it again.
  app.state.last_permission_prompt.set(std::chrono::steady_clock::now() - std::chrono::seconds(31));
  // The stored time was moved back 31 seconds, just past the pause, so the test need not wait for
  // real.
  ASSERT_FALSE(invoke(table, app.ctx, "take_screenshot"));
  ASSERT_TRUE(test::waitUntil([&] { return dialogs->count() == 2; }));
  // With true the text opens with a different sentence from the dialog above; only that sentence,
  // 64 characters long, is compared.
  EXPECT_EQ(permissionDialogText(true).left(64), "Korvel needs Screen Recording permission to capture screenshots.");
}

TEST_F(ScreenshotCommands, FailuresOtherThanAccessShowTheWindowAgainWithoutTheAccessDialog) {
  auto& main = app.addMain();
  main.visible = true;
  displays->setCaptureError(QStringLiteral("Failed to copy data"));
  auto r = invoke(table, app.ctx, "take_screenshot");
  ASSERT_FALSE(r);
  // The display's own error text follows a fixed prefix, so the cause reaches the caller.
  EXPECT_EQ(r.error(), "Could not capture the screen: Failed to copy data");
  ASSERT_TRUE(test::waitUntil([&] { return main.visible; }));
  // A condition that never holds makes this a plain pause. A late dialog gets time to turn up;
  // reading the count at once would prove little.
  test::waitUntil([] { return false; }, 200);
  EXPECT_EQ(dialogs->count(), 0) << "a capture failure is not a permission problem";
  EXPECT_TRUE(queue().isEmpty());
  EXPECT_TRUE(app.events.snapshot().empty());

  // No room for the screenshots folder (a file stands where it should be).
  displays->setCaptureError({});
  const QString folder = QDir(app.dataDir.path()).filePath(QStringLiteral("screenshots"));
  // A folder left by the earlier call would keep the file of the same name from being created.
  QDir(folder).removeRecursively();
  QFile blocker(folder);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ASSERT_FALSE(invoke(table, app.ctx, "take_screenshot"));
  test::waitUntil([] { return false; }, 200);
  EXPECT_EQ(dialogs->count(), 0);
}

TEST_F(ScreenshotCommands, HiddenOverlayStaysHidden) {
  auto& main = app.addMain();
  // A window that starts hidden must get neither call: showing it after the capture would bring up
  // something that was not on screen before.
  main.visible = false;
  ASSERT_TRUE(invoke(table, app.ctx, "take_screenshot"));
  ASSERT_TRUE(invoke(table, app.ctx, "test_capture_for_assist"));
  test::waitUntil([] { return false; }, 50);
  EXPECT_TRUE(main.calls.empty());
}

TEST_F(ScreenshotCommands, CaptureForAssistReturnsPngAndLeavesNoTrace) {
  auto& main = app.addMain();
  main.visible = true;
  auto r = invoke(table, app.ctx, "test_capture_for_assist");
  ASSERT_TRUE(r) << r.error().toStdString();
  auto decoded = test::decodeWithLibpng(QByteArray::fromBase64(r->toString().toLatin1()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1000u);
  ASSERT_TRUE(test::waitUntil([&] { return main.visible; }));
  EXPECT_EQ(main.calls, (std::vector<std::string>{"hide", "show"}));
  EXPECT_TRUE(queue().isEmpty());
  EXPECT_TRUE(app.events.snapshot().empty());
  // Passes when the folder was never created as well as when it exists but is empty.
  EXPECT_FALSE(QDir(dir()).exists() && !QDir(dir()).isEmpty());

  displays->setAccess(false);
  auto denied = invoke(table, app.ctx, "test_capture_for_assist");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), kScreenCaptureBlocked);
  EXPECT_EQ(denied.errorKind(), ErrorKind::AccessRefused);
  displays->setAccess(true);
  // Access reads as granted here, yet this capture error must end in the same refusal as missing
  // access. The text "Failed to copy data" in the take_screenshot test above is passed on instead.
  displays->setCaptureError(QStringLiteral("TCC refused"));
  auto refused = invoke(table, app.ctx, "test_capture_for_assist");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kScreenCaptureBlocked);
  EXPECT_EQ(refused.errorKind(), ErrorKind::AccessRefused);
  test::waitUntil([] { return false; }, 50);
  EXPECT_EQ(dialogs->count(), 0) << "the assist capture never shows the dialog";
}

TEST_F(ScreenshotCommands, StartupRemovesOnlyLowerCasePngFiles) {
  ASSERT_TRUE(QDir().mkpath(dir()));
  // "x.png" shows that the cleanup goes by the suffix and does not ask for the number-and-hex form
  // of a taken screenshot.
  const QStringList removed = {"1700000000000-0a0b0c0d.png", "x.png"};
  // These miss the rule by letter case, by a further suffix, by another type, or, for ".png", by
  // having nothing before the dot.
  const QStringList kept = {"UPPER.PNG", "photo.png.bak", "notes.txt", ".png", "Mixed.Png"};
  for (const QString& name : removed + kept) {
    // Opening for writing is enough to create an empty file, and f closes it at the end of each
    // pass, before the cleanup runs.
    QFile f(QDir(dir()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  removeOrphanedScreenshots(app.ctx);
  for (const QString& name : removed) EXPECT_FALSE(QFile::exists(QDir(dir()).filePath(name))) << name.toStdString();
  for (const QString& name : kept) EXPECT_TRUE(QFile::exists(QDir(dir()).filePath(name))) << name.toStdString();
}

TEST(ScreenshotFiles, NamesAndQuotedPaths) {
  // The second number is padded to eight hex digits, so its leading zeros stay.
  EXPECT_EQ(screenshotFileName(1700000000123, 0x00ab0c0d), "1700000000123-00ab0c0d.png");
  // Quotes and backslashes inside the path each gain a backslash, and the whole is wrapped in
  // quotes.
  EXPECT_EQ(quotedPath(QStringLiteral("/a \"b\"\\c.png")), QStringLiteral("\"/a \\\"b\\\"\\\\c.png\""));
}
