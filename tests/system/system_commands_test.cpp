/*
 * Exercises the media permission, workspace and quit commands by name through the command table,
 * against fakes held by a TestApp. A test scripts a fake, invokes a command, then checks both the
 * returned JSON or error and what the fake recorded, because a right answer with an extra prompt
 * or window would still be wrong. The fixture installs a recording opener for each test, while
 * permissions are put in place by the tests that need them. One test stands apart and uses the
 * Linux permissions class directly with a changed PATH.
 */
#include "app/commands.h"
#include "system/system_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/linux_permissions.h"
#include "system/media_permissions.h"
#include "support/dispatch.h"
#include "support/fake_shell.h"
#include "system/system_fakes.h"
#include "system/workspace_window.h"

using namespace korvel;
using korvel::test::invoke;

class SystemCommands : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move, since afterwards the unique_ptr in app.services owns
  // the opener and the local one is null.
  void SetUp() override {
    table = buildCommandTable();
    auto o = std::make_unique<test::RecordingOpener>();
    opener = o.get();
    app.services.opener = std::move(o);
  }
  // Installs scripted permissions and returns the same object, so a test can change its answers
  // and read its counters between commands. It has to run before the first command that should see
  // them.
  std::shared_ptr<test::GatedPermissions> gated() {
    auto p = std::make_shared<test::GatedPermissions>();
    app.platform.permissions = p;
    return p;
  }
  CommandTable table;
  test::TestApp app;
  // Not owned: it points into app.services.opener and dangles if a test replaces that service.
  test::RecordingOpener* opener = nullptr;
};

TEST_F(SystemCommands, LinuxHasNoGateSoEverythingIsGranted) {
  // Uses the factory's own permissions instead of the scripted ones, so this expectation depends
  // on the platform the test is built for.
  app.platform.permissions = createMediaPermissions();
  auto status = invoke(table, app.ctx, "get_media_permission_status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->toObject(), (QJsonObject{{"microphone", "granted"}, {"screenCapture", "granted"}}));
  EXPECT_EQ(invoke(table, app.ctx, "request_microphone_permission")->toString(), "granted");
  EXPECT_EQ(invoke(table, app.ctx, "request_screen_capture_permission")->toString(), "granted");
}

TEST_F(SystemCommands, StatusMapsEveryMicrophoneStateAndNeverReportsScreenDenied) {
  auto p = gated();
  struct Case {
    MicrophoneAuthorization microphone;
    bool screen;
    const char* microphoneText;
    const char* screenText;
  };
  // Restricted and Denied both read as "denied" for the microphone. The screen preflight only
  // answers yes or no, so a no is reported as "not_determined": it cannot tell a refusal from a
  // question that was not asked yet.
  const Case cases[] = {
      {MicrophoneAuthorization::NotDetermined, false, "not_determined", "not_determined"},
      {MicrophoneAuthorization::Restricted, true, "denied", "granted"},
      {MicrophoneAuthorization::Denied, false, "denied", "not_determined"},
      {MicrophoneAuthorization::Authorized, true, "granted", "granted"},
  };
  for (const auto& c : cases) {
    p->microphone = c.microphone;
    p->screenAllowed = c.screen;
    auto status = invoke(table, app.ctx, "get_media_permission_status");
    EXPECT_EQ(status->toObject(), (QJsonObject{{"microphone", c.microphoneText}, {"screenCapture", c.screenText}}));
  }
  // The counters add up over all four cases, so a prompt in any of them makes the sum non-zero.
  EXPECT_EQ(p->microphonePrompts + p->screenPrompts, 0) << "the status query never prompts";
}

TEST_F(SystemCommands, MicrophoneRequestPromptsOnlyWhileUndecidedAndDoesNotWait) {
  auto p = gated();
  p->microphone = MicrophoneAuthorization::Denied;
  EXPECT_EQ(invoke(table, app.ctx, "request_microphone_permission")->toString(), "denied");
  EXPECT_EQ(p->microphonePrompts, 0);

  // The command returns "not_determined" although a prompt was started, because the fake only
  // stores the callback and nobody has answered yet.
  p->microphone = MicrophoneAuthorization::NotDetermined;
  EXPECT_EQ(invoke(table, app.ctx, "request_microphone_permission")->toString(), "not_determined");
  EXPECT_EQ(p->microphonePrompts, 1);
  ASSERT_TRUE(p->pendingAnswer) << "the prompt's answer comes later";
  p->pendingAnswer(true);  // only logs
}

TEST_F(SystemCommands, ScreenRequestAsksOnlyWhenPreflightFails) {
  auto p = gated();
  p->screenAllowed = true;
  EXPECT_EQ(invoke(table, app.ctx, "request_screen_capture_permission")->toString(), "granted");
  EXPECT_EQ(p->screenPrompts, 0);
  p->screenAllowed = false;
  // Preflight stays false in both rounds, so each one asks again and the result follows the answer
  // just given. Together with the granted case above, which did not ask, that makes two prompts.
  for (bool answer : {true, false}) {
    p->screenAnswer = answer;
    EXPECT_EQ(invoke(table, app.ctx, "request_screen_capture_permission")->toString(), answer ? "granted" : "denied");
  }
  EXPECT_EQ(p->screenPrompts, 2);
}

TEST_F(SystemCommands, SettingsPaneKindsAreExactAndOpenerErrorsPassThrough) {
  // The returned pointer is not needed: the default fake already supplies the two pane addresses
  // compared below.
  gated();
  EXPECT_TRUE(invoke(table, app.ctx, "open_media_permission_settings", {{"kind", "microphone"}})->isNull());
  EXPECT_TRUE(invoke(table, app.ctx, "open_media_permission_settings", {{"kind", "screen_capture"}})->isNull());
  EXPECT_EQ(opener->opened, (std::vector<QString>{kMacMicrophonePane, kMacScreenCapturePane}));

  // Near misses on purpose: wrong case, a hyphen for the underscore, an unknown kind and an empty
  // one. None may be mapped to a pane, so the opener still holds two entries after the loop.
  for (const char* kind : {"Microphone", "screen-capture", "camera", ""}) {
    auto r = invoke(table, app.ctx, "open_media_permission_settings", {{"kind", kind}});
    ASSERT_FALSE(r.ok()) << kind;
    EXPECT_EQ(r.error(), "Unknown media permission");
  }
  EXPECT_EQ(opener->opened.size(), 2u);

  opener->error = QStringLiteral("No application can open this address");
  auto r = invoke(table, app.ctx, "open_media_permission_settings", {{"kind", "microphone"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No application can open this address");
}

TEST(LinuxSettingsPane, OpensTheSettingsProgramThatIsInstalled) {
  QTemporaryDir bin;
  // PATH belongs to the whole process, so it is saved here and put back at the end for the tests
  // that run later in this binary.
  const QByteArray savedPath = qgetenv("PATH");
  auto install = [&](const char* name) {
    QFile f(QDir(bin.path()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  // Only the temporary folder is searched from here on, so settings programs installed on the host
  // cannot change the outcome.
  qputenv("PATH", bin.path().toUtf8());
  LinuxMediaPermissions permissions;
  // Nothing installed: the first candidate, so the opener says why it cannot start; the page is
  // told there is no pane and does not offer it.
  EXPECT_EQ(permissions.settingsPane(MediaKind::Microphone).program, "gnome-control-center");
  EXPECT_FALSE(settingsPaneAvailable(permissions, MediaKind::Microphone));
  install("pavucontrol");
  EXPECT_EQ(permissions.settingsPane(MediaKind::Microphone).program, "pavucontrol");
  EXPECT_TRUE(settingsPaneAvailable(permissions, MediaKind::Microphone));
  EXPECT_FALSE(settingsPaneAvailable(permissions, MediaKind::ScreenCapture));
  // pavucontrol is still installed at this point, so the checks below also fix the order of
  // preference: systemsettings wins for the microphone, and it serves screen capture, which
  // pavucontrol did not.
  install("systemsettings");
  const auto kde = permissions.settingsPane(MediaKind::Microphone);
  EXPECT_EQ(kde.program, "systemsettings");
  EXPECT_EQ(kde.arguments, QStringList{"kcm_pulseaudio"});
  EXPECT_EQ(permissions.settingsPane(MediaKind::ScreenCapture).program, "systemsettings");
  EXPECT_TRUE(settingsPaneAvailable(permissions, MediaKind::ScreenCapture));
  EXPECT_TRUE(settingsPaneAvailable(test::GatedPermissions{}, MediaKind::Microphone)) << "a system address is always there";
  qputenv("PATH", savedPath);
}

// A fake window that counts focus requests and can be told to fail them. The count goes up before
// the error is looked at, so a failed request is counted too.
class FocusRecordingWindow : public test::FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  Result<void> setFocus() override {
    ++focused;
    if (focusError) return fail(*focusError);
    return {};
  }
  int focused = 0;
  std::optional<QString> focusError;
};

TEST_F(SystemCommands, WorkspaceIsCreatedOnceWithItsSettingsThenBroughtToFront) {
  ASSERT_TRUE(invoke(table, app.ctx, "open_workspace")->isNull());
  ASSERT_EQ(app.shell.created.size(), 1u);
  const auto& config = app.shell.created[0];
  EXPECT_EQ(config.label, "workspace");
  EXPECT_EQ(config.page, "index.html?view=workspace");
  EXPECT_EQ(config.title, "Korvel — Workspace");
  EXPECT_EQ(config.size, QSize(1040, 760));
  EXPECT_EQ(config.minimumSize, QSize(440, 500));
  EXPECT_FALSE(config.overlay);
  EXPECT_TRUE(app.shell.windows.at("workspace")->visible);

  // The user's window: a second call shows and focuses it instead of creating another.
  auto w = std::make_unique<FocusRecordingWindow>(QStringLiteral("workspace"));
  auto* existing = w.get();
  // Replaces the window made by the first call under the same label. The map now owns the new one,
  // and `existing` stays valid while that entry is kept.
  app.shell.windows["workspace"] = std::move(w);
  ASSERT_TRUE(invoke(table, app.ctx, "open_workspace")->isNull());
  EXPECT_EQ(app.shell.created.size(), 1u);
  EXPECT_TRUE(existing->visible);
  EXPECT_EQ(existing->focused, 1);

  // The window is still registered but can no longer take focus; the command has to pass that
  // error on instead of reporting success.
  existing->focusError = QStringLiteral("window is gone");
  auto r = invoke(table, app.ctx, "open_workspace");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window is gone");
}

TEST_F(SystemCommands, WorkspaceOpensBesideAVisibleOverlay) {
  auto& overlay = app.addMain();
  overlay.visible = true;
  overlay.monitor = QRect(0, 0, 1920, 1080);
  overlay.position = QPoint(1500, 100);
  ASSERT_TRUE(invoke(table, app.ctx, "open_workspace")->isNull());
  const auto& workspace = *app.shell.windows.at("workspace");
  // The overlay starts at x 1500; taking off a gap of 12 and the workspace width of 1040 gives x
  // 448, still on the monitor, with the overlay's top edge of 100 kept.
  EXPECT_EQ(workspace.position, QPoint(1500 - 12 - 1040, 100)) << "left of the overlay, not under it";
  EXPECT_TRUE(workspace.visible);
}

TEST_F(SystemCommands, QuitAsksTheShellToExitWithCodeZero) {
  EXPECT_TRUE(invoke(table, app.ctx, "quit_app")->isNull());
  // The fake shell only records the exit code, so the test process carries on and can check it.
  EXPECT_EQ(app.shell.exitCode, 0);
}
