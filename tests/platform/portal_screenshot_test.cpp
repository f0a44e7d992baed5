// Screenshots through the desktop's Screenshot portal: what its answers mean, the file that
// must not outlive the capture, the crop to one display, and the whole request against a
// stand-in portal on a private bus.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/fake/fake_display_capture.h"
#include "platform/linux/portal_display_capture.h"
#include "platform/portal_stand_in.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// A desktop of two displays side by side: red 0,0 100x50 and blue 100,0 60x50.
QImage twoDisplayDesktop(int scale = 1) {
  // Width 160 is the red display's 100 columns plus the blue one's 60. With scale 2 the picture is
  // 320x100 and blue starts at column 200.
  QImage image(160 * scale, 50 * scale, QImage::Format_RGB32);
  image.fill(Qt::red);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 100 * scale; x < image.width(); ++x) image.setPixel(x, y, qRgb(0, 0, 255));
  }
  return image;
}

TEST(PortalScreenshot, ResponsesBecomeAFileOrAClearError) {
  QTemporaryDir dir;
  // No such file is ever written: only the response is interpreted here, and the path is not
  // opened.
  const QString png = dir.filePath("portal.png");
  struct Case {
    const char* what;
    std::optional<PortalResponse> response;
    QString path;         // expected on success
    const char* error;    // a part of the expected error
  };
  const QString uri = QUrl::fromLocalFile(png).toString();
  // The number is the portal's response code: 0 for success, 1 for a request the user cancelled, 2
  // for one that ended in another way. No response at all stands for a timeout, and the 2500 ms
  // passed below must show up in its message as "2.5 s".
  const Case cases[] = {
      {"success", PortalResponse{0, {{"uri", uri}}}, png, nullptr},
      {"cancel", PortalResponse{1, {}}, {}, "display capture was cancelled"},
      {"refusal", PortalResponse{2, {}}, {}, "refused display capture"},
      {"timeout", std::nullopt, {}, "did not answer within 2.5 s"},
      {"no file", PortalResponse{0, {}}, {}, "without a local file"},
      {"remote file", PortalResponse{0, {{"uri", "https://example.org/a.png"}}}, {}, "without a local file"},
  };
  for (const Case& c : cases) {
    auto path = screenshotPathFromResponse(c.response, 2500ms);
    if (c.error) {
      ASSERT_FALSE(path) << c.what;
      EXPECT_TRUE(path.error().contains(QLatin1String(c.error))) << c.what << ": " << path.error().toStdString();
    } else {
      ASSERT_TRUE(path) << c.what;
      EXPECT_EQ(*path, c.path);
    }
  }
}

TEST(PortalScreenshot, TheFileIsReadThenDeletedEvenWhenItIsNoImage) {
  QTemporaryDir dir;
  const QString png = dir.filePath("shot.png");
  ASSERT_TRUE(twoDisplayDesktop().save(png));
  // Takes the file over: once this returns, the picture exists only in memory.
  auto image = takeScreenshotFile(png);
  ASSERT_TRUE(image) << image.error().toStdString();
  EXPECT_EQ(image->size(), QSize(160, 50));
  EXPECT_FALSE(QFile::exists(png));

  // A file that opens but does not decode is deleted just the same, since it may still hold
  // something of the screen.
  const QString bad = dir.filePath("bad.png");
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();
  auto broken = takeScreenshotFile(bad);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().contains(QLatin1String("not an image")));
  EXPECT_FALSE(QFile::exists(bad));

  // With nothing to open, the error speaks of reading, which tells this case apart from a bad
  // picture.
  auto missing = takeScreenshotFile(dir.filePath("gone.png"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().contains(QLatin1String("cannot be read")));
}

TEST(PortalScreenshot, CropsToTheDisplayWithOneOrTwoMonitors) {
  struct Case {
    const char* what;
    QImage desktop;
    // The desktop's rectangle in the same coordinates as the display's; size, below, is in pixels
    // of the picture.
    QRect area;
    QRect display;
    QSize size;
    QRgb colour;
  };
  QImage single(80, 40, QImage::Format_RGB32);
  single.fill(Qt::green);
  // The crop's corner is the display's corner minus the area's, times the scale. With a negative
  // origin, 0 - (-100) = 100, the first blue column. In the scaled row the factor is 320 / 160 =
  // 2, so 100 becomes 200 and 60x50 becomes 120x100.
  const Case cases[] = {
      {"one monitor", single, {0, 0, 80, 40}, {0, 0, 80, 40}, {80, 40}, qRgb(0, 255, 0)},
      {"left of two", twoDisplayDesktop(), {0, 0, 160, 50}, {0, 0, 100, 50}, {100, 50}, qRgb(255, 0, 0)},
      {"right of two", twoDisplayDesktop(), {0, 0, 160, 50}, {100, 0, 60, 50}, {60, 50}, qRgb(0, 0, 255)},
      // The desktop starts left of zero: coordinates are shifted by its corner.
      {"negative origin", twoDisplayDesktop(), {-100, 0, 160, 50}, {0, 0, 60, 50}, {60, 50}, qRgb(0, 0, 255)},
      // A desktop scaled by 2 (HiDPI): the crop scales with the picture.
      {"scaled desktop", twoDisplayDesktop(2), {0, 0, 160, 50}, {100, 0, 60, 50}, {120, 100}, qRgb(0, 0, 255)},
  };
  for (const Case& c : cases) {
    auto cropped = cropToDisplay(c.desktop, c.area, c.display);
    ASSERT_TRUE(cropped) << c.what;
    EXPECT_EQ(cropped->size(), c.size) << c.what;
    // Both extreme corners are checked, because a crop off by one column at the border shows the
    // other display's colour: column 99 is red, column 100 blue.
    EXPECT_EQ(cropped->pixel(0, 0), c.colour) << c.what;
    EXPECT_EQ(cropped->pixel(cropped->width() - 1, cropped->height() - 1), c.colour) << c.what;
  }
  // A display starting at 200 lies wholly outside a desktop 80 wide, so there is nothing to crop
  // and the call fails.
  EXPECT_FALSE(cropToDisplay(single, {0, 0, 80, 40}, {200, 0, 50, 50}));
}

// The displays of twoDisplayDesktop(); their own frames are never read.
std::shared_ptr<FakeDisplayCapture> twoDisplays() {
  auto fake = std::make_shared<FakeDisplayCapture>();
  fake->setDisplays({FakeDisplayCapture::solid(1, {0, 0, 100, 50}, 1, 1, 0, true),
                     FakeDisplayCapture::solid(2, {100, 0, 60, 50}, 1, 1, 0)});
  return fake;
}

TEST(PortalScreenshot, CapturesThroughTheStandInPortalAndLeavesNoFile) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  QTemporaryDir dir;
  const QString png = dir.filePath("Screenshot.png");
  ASSERT_TRUE(twoDisplayDesktop().save(png));
  test::PortalStandIn portal(bus, {true, true, true, 0, png});
  PortalDisplayCapture capture(twoDisplays(), [&] { return bus.connect("client"); }, 5s);

  EXPECT_TRUE(capture.preflightAccess());
  std::optional<QSize> size;
  std::uint32_t first = 0;
  // What the test needs is copied out inside the callback, so no pointer into the frame is used
  // after it.
  auto r = capture.capture({100, 0, 60, 50}, [&](const BgraFrame& f) {
    size = QSize(int(f.width), int(f.height));
    std::memcpy(&first, f.data, 4);
    EXPECT_TRUE(f.alphaIsPadding);
  });
  ASSERT_TRUE(r) << r.error().toStdString();
  EXPECT_EQ(size, QSize(60, 50));
  // The mask drops the fourth byte, which is only padding.
  EXPECT_EQ(first & 0xFFFFFFu, 0x0000FFu);  // blue: B,G,R bytes 255,0,0
  EXPECT_FALSE(QFile::exists(png));
}

TEST(PortalScreenshot, AFileOthersCanReadOrAnotherUserOwnsIsRefused) {
  // The folder's own mode decides whether other users can reach a file inside, so it has to sit
  // under parents that everyone can pass.
  QTemporaryDir dir(QStringLiteral("/tmp/korvel-portal-XXXXXX"));  // 0700; / and /tmp let others pass
  auto place = [&](const QString& name, mode_t mode) {
    const QString png = dir.filePath(name);
    EXPECT_TRUE(twoDisplayDesktop().save(png));
    // Set explicitly after saving, because the mode of a new file depends on the umask.
    EXPECT_EQ(::chmod(QFile::encodeName(png).constData(), mode), 0);
    return png;
  };
  auto openFolder = [&](mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), mode), 0); };

  // A file is refused when others have the read bit on it and can also pass its folder. Mode 0711
  // does not let them list the folder, but a known name can still be opened, so it counts as
  // passable; 0700 shuts them out and makes 0644 acceptable. Group permission alone, as in 0640,
  // does not lead to refusal.
  struct Case {
    const char* what;
    mode_t folder;
    mode_t file;
    const char* error;  // nullptr: taken
    bool deleted;
  } const cases[] = {
      {"0644 where others can pass (xdg-desktop-portal-wlr's /tmp/out.png)", 0755, 0644, "other users can read it (mode 644)", true},
      {"0604 where others can pass", 0711, 0604, "other users can read it (mode 604)", true},
      {"0644 in a folder closed to others", 0700, 0644, nullptr, true},
      {"0640 where others can pass", 0755, 0640, nullptr, true},
      {"0600", 0755, 0600, nullptr, true},
  };
  for (const Case& c : cases) {
    openFolder(c.folder);
    const QString png = place(QStringLiteral("shot.png"), c.file);
    auto image = takeScreenshotFile(png);
    if (c.error) {
      ASSERT_FALSE(image) << c.what;
      EXPECT_TRUE(image.error().contains(QLatin1String(c.error))) << c.what << ": " << image.error().toStdString();
    } else {
      EXPECT_TRUE(image) << c.what << ": " << image.error().toStdString();
    }
    // A file refused for its mode is deleted too, so the picture does not stay readable.
    EXPECT_EQ(QFile::exists(png), !c.deleted) << c.what;
  }

  // A link is not followed, even to a good file.
  openFolder(0755);
  // Mode 0600 would be accepted if named directly, so the link is the only ground for the refusal
  // below.
  const QString target = place(QStringLiteral("target.png"), 0600);
  const QString link = dir.filePath(QStringLiteral("link.png"));
  ASSERT_TRUE(QFile::link(target, link));
  auto linked = takeScreenshotFile(link);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().contains(QLatin1String("cannot be read")));
  EXPECT_TRUE(QFile::exists(target));

  // Someone else's file is refused and left where it is.
  if (::geteuid() == 0) {
    const QString theirs = place(QStringLiteral("theirs.png"), 0600);
    // Only root can give a file away, hence the check of the effective uid around this part.
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    auto refused = takeScreenshotFile(theirs);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().contains(QLatin1String("belongs to another user (uid 65534)"))) << refused.error().toStdString();
    // Unlike the files with too open a mode, one that belongs to somebody else is not deleted.
    EXPECT_TRUE(QFile::exists(theirs));
  }
  openFolder(0700);
}

// A stand-in for grim: prints the PPM file it is given when called as `grim -t ppm -`, or fails
// the way grim does on a compositor without screencopy.
QString fakeGrim(const QTemporaryDir& dir, const QString& ppm, bool works) {
  const QString script = dir.filePath(QStringLiteral("grim"));
  QFile f(script);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  // Any other arguments make the script exit with 9, so a changed command line shows up as a
  // failed capture.
  f.write(works ? QStringLiteral("#!/bin/sh\n[ \"$*\" = \"-t ppm -\" ] || exit 9\nexec cat '%1'\n").arg(ppm).toUtf8()
                : QByteArray("#!/bin/sh\necho \"compositor doesn't support wlr-screencopy-unstable-v1\" >&2\nexit 1\n"));
  f.close();
  // Without the execute bit the script could not be started at all.
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return script;
}

TEST(PortalScreenshot, GrimThroughAPipeComesFirstAndThePortalIsTheFallback) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  QTemporaryDir dir;
  const QString ppm = dir.filePath(QStringLiteral("desktop.ppm"));
  ASSERT_TRUE(twoDisplayDesktop().save(ppm, "PPM"));
  const QString png = dir.filePath(QStringLiteral("Screenshot.png"));

  struct Case {
    const char* what;
    bool grimWorks;
    bool portal;
    const char* error;  // nullptr: the blue display arrives
  } const cases[] = {
      {"grim, no portal on the bus", true, false, nullptr},
      {"grim fails, the portal answers", false, true, nullptr},
      {"grim fails, no portal", false, false, "no screenshot portal"},
  };
  for (const Case& c : cases) {
    QTemporaryDir bin;
    const QString grim = fakeGrim(bin, ppm, c.grimWorks);
    // Saved anew for each case, since a capture through the portal deletes it. Whether it still
    // exists afterwards tells which route was taken.
    ASSERT_TRUE(twoDisplayDesktop().save(png));
    // Lives for one round only, so its destruction takes the portal off the shared bus before the
    // next case, and the last row really finds none.
    std::unique_ptr<test::PortalStandIn> portal;
    if (c.portal) portal = std::make_unique<test::PortalStandIn>(bus, test::PortalStandIn::Script{true, true, true, 0, png});
    PortalDisplayCapture capture(twoDisplays(), [&] { return bus.connect("client"); }, 2s, grim);
    // True even in the row where both routes fail: being given a grim program is enough here, and
    // whether it works is learned only by capturing.
    EXPECT_TRUE(capture.preflightAccess()) << c.what;
    std::optional<QSize> size;
    std::uint32_t first = 0;
    auto r = capture.capture({100, 0, 60, 50}, [&](const BgraFrame& f) {
      size = QSize(int(f.width), int(f.height));
      std::memcpy(&first, f.data, 4);
    });
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().contains(QLatin1String(c.error))) << c.what << ": " << r.error().toStdString();
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().toStdString();
    // The checks are the same for both routes: grim's picture also covers the whole desktop and
    // has to be cropped to the second display.
    EXPECT_EQ(size, QSize(60, 50)) << c.what;
    EXPECT_EQ(first & 0xFFFFFFu, 0x0000FFu) << c.what;
    // The portal's file was used (and deleted) only when grim failed.
    EXPECT_EQ(QFile::exists(png), c.grimWorks) << c.what;
    QFile::remove(png);
  }
}

TEST(PortalScreenshot, GrimIsChosenOnWlrootsDesktopsWhereItIsInstalled) {
  QTemporaryDir bin;
  // The script is only searched for, never run, so it needs no picture.
  fakeGrim(bin, QString(), true);
  // PATH belongs to the whole process, so it is put back at the end. The loop uses only EXPECT
  // checks, which do not leave the test early and skip that.
  const QByteArray savedPath = qgetenv("PATH");
  struct Case {
    const char* desktop;
    const char* swaysock;
    bool inPath;
    bool grim;
  } const cases[] = {
      {"sway", "", true, true},           {"Hyprland", "", true, true},        {"river", "", true, true},
      {"wlroots:labwc", "", true, true},  {"", "/run/user/1/sway-ipc.sock", true, true},
      {"GNOME", "", true, false},         {"KDE", "", true, false},            {"ubuntu:GNOME", "", true, false},
      {"sway", "", false, false},
  };
  for (const Case& c : cases) {
    // The real variable is changed because the program search reads it, while the desktop's
    // variables come from the lambda below.
    qputenv("PATH", c.inPath ? bin.path().toUtf8() : QByteArray("/nonexistent"));
    const auto env = [&](const char* name) -> QString {
      if (qstrcmp(name, "XDG_CURRENT_DESKTOP") == 0) return QString::fromUtf8(c.desktop);
      if (qstrcmp(name, "SWAYSOCK") == 0) return QString::fromUtf8(c.swaysock);
      return {};
    };
    const QString found = grimForDesktop(env);
    EXPECT_EQ(!found.isEmpty(), c.grim) << c.desktop << " " << c.swaysock << " " << c.inPath;
  }
  qputenv("PATH", savedPath);
}

TEST(PortalScreenshot, RefusalSilenceAndAMissingPortalFailTheCapture) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  struct Case {
    const char* what;
    std::optional<test::PortalStandIn::Script> script;  // nullopt: no portal on the bus
    const char* error;
  };
  // A refusal is an answer with code 2. In the silent row the third field is false, so the request
  // is taken but never answered.
  const Case cases[] = {
      {"refusal", test::PortalStandIn::Script{true, true, true, 2, {}}, "refused display capture"},
      {"silence", test::PortalStandIn::Script{true, true, false, 0, {}}, "did not answer"},
      {"no portal", std::nullopt, "no screenshot portal for display capture"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<test::PortalStandIn> portal;
    if (c.script) portal = std::make_unique<test::PortalStandIn>(bus, *c.script);
    // Kept short because the silent case waits out the whole limit. With no grim path given, the
    // portal is the only route.
    PortalDisplayCapture capture(twoDisplays(), [&] { return bus.connect("client"); }, 300ms);
    // Tells only whether a portal is there: one that will refuse or stay silent still passes, and
    // the failure appears in capture().
    EXPECT_EQ(capture.preflightAccess(), c.script.has_value()) << c.what;
    bool called = false;
    auto r = capture.capture({0, 0, 100, 50}, [&](const BgraFrame&) { called = true; });
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().contains(QLatin1String(c.error))) << c.what << ": " << r.error().toStdString();
    // A failed capture must not deliver a frame, so the callback stays untouched.
    EXPECT_FALSE(called);
  }
}

}  // namespace
}  // namespace korvel
