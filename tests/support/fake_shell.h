/*
 * Stands in for the desktop in tests: the fakes hand back values that a test has set and record
 * what the code under test does to them. TestApp owns them all and points its `ctx` at them, so
 * the code reaches them through the context while the test reads the same objects directly. A test
 * adds the main window itself with `addMain`, and puts a hotkey service into `services` if it
 * needs one. Geometry is kept in physical pixels, while the setters take logical ones and multiply
 * by `scale`. The event list is guarded by a mutex; the window fields and the notification list
 * are not.
 */
#pragma once
// Test doubles for the shell: a window with scripted geometry, a shell holding windows by
// label, an event recorder, a notification recorder, and an AppContext wired to them with
// a real runtime thread and a key-value store in a temporary folder.
#include <QMutex>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <vector>

#include "core/app_context.h"
#include "core/runtime.h"
#include "window/window_shell.h"

namespace korvel::test {

// The public fields work both ways: a test sets them to script the answers, and the setters write
// to them as a real window would change. Emptying an optional makes its getter report no value.
class FakeWindow : public WindowHandle {
 public:
  explicit FakeWindow(QString label = QStringLiteral("main")) : label_(std::move(label)) {}
  QString label() const override { return label_; }
  std::optional<double> scaleFactor() const override { return scale; }
  std::optional<QPoint> outerPosition() const override { return position; }
  std::optional<QSize> outerSize() const override { return size; }
  // Equal to the outer size, so the fake behaves as a window without a frame.
  std::optional<QSize> innerSize() const override { return size; }
  std::optional<QRect> currentMonitor() const override { return monitor; }
  std::optional<std::vector<QRect>> monitors() const override { return monitorList; }
  Result<void> setInnerSize(double w, double h) override {
    calls.push_back("size");
    // Logical to physical: a width of 360 at scale 1.5 is stored as 540. An empty scale counts as
    // 1.
    size = QSize(qRound(w * scale.value_or(1)), qRound(h * scale.value_or(1)));
    return {};
  }
  Result<void> setPosition(double x, double y) override {
    calls.push_back("position");
    position = QPoint(qRound(x * scale.value_or(1)), qRound(y * scale.value_or(1)));
    return {};
  }
  Result<void> center() override {
    // Sets a flag but leaves `position` alone, so a centred window still reports where it was
    // before.
    calls.push_back("center");
    centered = true;
    return {};
  }
  Result<void> show() override {
    visible = true;
    calls.push_back("show");
    return {};
  }
  Result<void> hide() override {
    visible = false;
    calls.push_back("hide");
    return {};
  }
  bool isVisible() const override { return visible; }
  // Adds nothing to `calls`, so expected call lists do not show focus requests.
  Result<void> setFocus() override { return {}; }
  Result<void> setContentProtected(bool enabled) override {
    // Recorded before the scripted error is looked at, so a failed attempt also appears in
    // `calls`, with `contentProtected` unchanged.
    calls.push_back(enabled ? "protect" : "unprotect");
    if (protectionError) return fail(*protectionError);
    contentProtected = enabled;
    return {};
  }
  Result<void> setIgnoreMouseEvents(bool ignore) override {
    // Has no entry in `calls`, whether it fails or not; tests read `ignoresMouse` instead.
    if (ignoreMouseError) return fail(*ignoreMouseError);
    ignoresMouse = ignore;
    return {};
  }
  Result<void> startSystemMove() override {
    calls.push_back("system-move");
    return {};
  }
  Result<void> startSystemResize(Qt::Edges edges) override {
    calls.push_back("system-resize");
    resizeEdges = edges;
    return {};
  }

  QString label_;
  std::optional<double> scale = 1.0;
  std::optional<QPoint> position = QPoint(100, 100);
  std::optional<QSize> size = QSize(360, 600);
  std::optional<QRect> monitor = QRect(0, 0, 1440, 900);
  std::optional<std::vector<QRect>> monitorList = std::vector<QRect>{QRect(0, 0, 1440, 900)};
  std::optional<QString> protectionError;
  std::optional<QString> ignoreMouseError;
  bool visible = false;
  bool centered = false;
  bool contentProtected = false;
  bool ignoresMouse = false;
  Qt::Edges resizeEdges;
  std::vector<std::string> calls;
};

class FakeShell : public WindowShell {
 public:
  // The shell keeps ownership; an unknown label gives null.
  WindowHandle* window(const QString& label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Result<WindowHandle*> createWindow(const WebWindowConfig& config) override {
    // Refused before anything is recorded, so `created` lists only windows that were really made.
    if (windows.count(config.label)) return fail(QStringLiteral("a window labelled `%1` exists").arg(config.label));
    created.push_back(config);
    // The new window starts hidden and with the default geometry; only the label is taken from
    // `config`.
    auto w = std::make_unique<FakeWindow>(config.label);
    auto* raw = w.get();
    windows[config.label] = std::move(w);
    return static_cast<WindowHandle*>(raw);
  }
  void exit(int code) override { exitCode = code; }

  std::map<QString, std::unique_ptr<FakeWindow>> windows;
  std::vector<WebWindowConfig> created;
  std::optional<int> exitCode;
};

class RecordingEvents : public EventSink {
 public:
  void emitEvent(const QString& name, const QJsonValue& payload) override {
    QMutexLocker lock(&mutex);
    events.emplace_back(name, payload);
  }
  std::vector<std::pair<QString, QJsonValue>> snapshot() {
    // Returns a copy made under the lock, so a test can walk through it while another thread is
    // still emitting.
    QMutexLocker lock(&mutex);
    return events;
  }
  QMutex mutex;
  std::vector<std::pair<QString, QJsonValue>> events;
};

class RecordingNotifications : public Notifications {
 public:
  Result<void> notify(const QString& title, const QString& body) override {
    sent.emplace_back(title, body);
    return {};
  }
  std::vector<std::pair<QString, QString>> sent;
};

// A complete AppContext for command tests.
struct TestApp {
  TestApp() {
    services.store = std::make_unique<KeyValueStore>(dataDir.path());
    auto n = std::make_unique<RecordingNotifications>();
    // The raw pointer is taken before ownership moves into `services`, so the test can still read
    // what was sent.
    notifications = n.get();
    services.notifications = std::move(n);
    ctx.state = &state;
    ctx.services = &services;
    ctx.windows = &shell;
    ctx.events = &events;
    ctx.platform = &platform;
    ctx.runtimeThread = &runtime;
    ctx.runtime = runtime.context();
  }
  FakeWindow& addMain() {
    // Calling this again replaces the window, and references to the earlier one then dangle.
    shell.windows[QStringLiteral("main")] = std::make_unique<FakeWindow>(QStringLiteral("main"));
    return *shell.windows[QStringLiteral("main")];
  }

  // Members are destroyed in reverse order, so the order here matters: the runtime goes before the
  // events, shell and services that its work may use, and the folder goes last, after the store
  // that lives in it.
  QTemporaryDir dataDir;
  AppState state;
  Services services;
  FakeShell shell;
  RecordingEvents events;
  Platform platform;
  RecordingNotifications* notifications = nullptr;
  Runtime runtime;
  AppContext ctx;
};

}  // namespace korvel::test
