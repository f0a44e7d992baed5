#include "app/run.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QWebEngineProfile>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "core/app_context.h"
#include "app/action_forwarding.h"
#include "app/bridge.h"
#include "app/command_line.h"
#include "app/commands.h"
#include "app/content_policy.h"
#include "app/env_file.h"
#include "app/event_hub.h"
#include "base/logging.h"
#include "app/page_scheme.h"
#include "app/qt_services.h"
#include "app/quit_signals.h"
#include "app/qt_window_shell.h"
#include "app/web_window.h"
#include "core/runtime.h"
#include "ai/model_commands.h"
#include "ai/proxy_client.h"
#include "auth/oauth_settings.h"
#include "korvel/build_settings.h"
#include "platform/linux/keychain_secret_store.h"
#include "platform/platform.h"
#include "screenshot/screenshot_files.h"
#include "server/local_cloud_host.h"
#include "shortcuts/hotkey_actions.h"
#include "shortcuts/named_actions.h"
#include "update/restart.h"
#include "update/updater.h"
#include "window/window_commands.h"

namespace korvel {

namespace {

void writeStderr(const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

// The built page: KORVEL_PAGE_DIR, else the installed copy beside the binary (lib/korvel/page), else the
// source tree's build output (running from a build folder).
QString pageDirectory() {
  if (qEnvironmentVariableIsSet("KORVEL_PAGE_DIR")) return qEnvironmentVariable("KORVEL_PAGE_DIR");
  const QString installed = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("page"));
  if (QFileInfo::exists(installed + QStringLiteral("/index.html"))) return installed;
  return QStringLiteral(KORVEL_SOURCE_PAGE_DIR);
}

WebWindowConfig overlayConfig() {
  WebWindowConfig c;
  c.label = kMainLabel;
  c.page = QStringLiteral("index.html");
  c.title = QString::fromUtf8(build::kProductName);
  c.size = QSize(360, 600);
  c.minimumSize = QSize(360, 104);
  c.overlay = true;
  return c;
}

// Points the backend's own clients at the local services: the AI proxy unless AI_PROXY_URL
// names another, and the desktop sign-in always (a Google client cannot sign in there).
void configureLocalClients(AppContext& ctx, const localcloud::LocalCloudEndpoints& e) {
  ctx.proxy.builtInUrl = e.proxyUrl;
  auth::setLocalOAuthClient(
      auth::LocalOAuthClient{e.oauthClientId, e.oauthClientSecret, e.oauthAuthorizeUrl, e.oauthTokenUrl});
}

// KORVEL_LOCALCLOUD_URL: a standalone korvel-localcloud (one for several app instances) in place
// of the built-in services. Its OAuth client for the desktop sign-in: KORVEL_LOCALCLOUD_CLIENT_ID
// when it was given one, and the secret in KORVEL_LOCALCLOUD_CLIENT_SECRET_FILE (default: the
// file it keeps in its default data folder).
std::optional<localcloud::LocalCloudEndpoints> externalLocalCloud() {
  const QString url = qEnvironmentVariable("KORVEL_LOCALCLOUD_URL");
  if (url.isEmpty()) return std::nullopt;
  localcloud::LocalCloudSettings settings;
  if (qEnvironmentVariableIsSet("KORVEL_LOCALCLOUD_CLIENT_ID"))
    settings.oauthClientId = qEnvironmentVariable("KORVEL_LOCALCLOUD_CLIENT_ID");
  auto endpoints = localcloud::endpointsAtUrl(url, settings);
  if (!endpoints) {
    appLog()->error("[localcloud] KORVEL_LOCALCLOUD_URL {} refused ({}); starting the built-in services",
                    QUrl(url).toDisplayString(QUrl::RemoveUserInfo).toStdString(), endpoints.error().toStdString());
    return std::nullopt;
  }
  QFile secret(qEnvironmentVariable(
      "KORVEL_LOCALCLOUD_CLIENT_SECRET_FILE",
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/korvel/localcloud/oauth-client-secret")));
  if (secret.open(QIODevice::ReadOnly)) {
    endpoints->oauthClientSecret = QString::fromUtf8(secret.readAll().trimmed());
  } else {
    appLog()->warn("[localcloud] Cannot read the OAuth client secret {} ({}): signing in will fail",
                   secret.fileName().toStdString(), secret.errorString().toStdString());
  }
  return *endpoints;
}

// The one-time setup hook, in order. Steps of later areas slot in where their comment stands.
Result<void> setupHook(AppContext& ctx, QtWindowShell& shell) {
  // 1. Orphaned screenshot files of an earlier run (failures are logged inside).
  removeOrphanedScreenshots(ctx);

  // 2. The saved bounds.
  QJsonValue savedBounds;
  if (auto store = ctx.services->store->open(kWindowStateFile); store) {
    savedBounds = (*store)->get(QStringLiteral("windowBounds"));
  } else {
    windowLog()->error("[window] Cannot open {}: {} — using the configured window", kWindowStateFile.toStdString(),
                       store.error().toStdString());
  }

  // 3. Restore bounds, install the window-event handler, show with content protection.
  if (WebWindow* main = shell.webWindow(kMainLabel)) {
    restoreBounds(ctx, *main, savedBounds);
    AppContext* c = &ctx;
    main->setBoundsHandler([c](std::optional<QPoint> p, std::optional<QSize> s) { saveBoundsPartial(*c, p, s); });
    showMainWindow(ctx, *main);
  }

  // 4. Hotkeys: assignable actions, then the fixed ones.
  registerStartupHotkeys(ctx);
  bindNamedActions(ctx);  // desktops that bind hotkeys by name (Wayland's GlobalShortcuts portal)

  // 5. AI proxy pre-warm.
  startPrewarm(ctx);
  return {};
}

// The overlay is one small page: drawing it on the processor costs little, while loading the
// OpenGL driver (on machines without a GPU, Mesa's llvmpipe with all of LLVM) costs the main
// process ~80 MiB. KORVEL_GPU_RENDERING=1, or the user's own QT_QUICK_BACKEND, keeps OpenGL.
void chooseRendering() {
  if (qEnvironmentVariableIntValue("KORVEL_GPU_RENDERING") == 1 || qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return;
  }
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Without this the X11 plugin still loads the GL driver to probe GLX.
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
}

}  // namespace

int run(int argc, char** argv) {
  // --version, --help, --autostart: answered before anything starts.
  QStringList options;
  for (int i = 1; i < argc; ++i) options << QString::fromLocal8Bit(argv[i]);
  if (const CommandLineOutcome cli = handleCommandLine(options); !cli.startApp) {
    const QByteArray out = cli.output.toLocal8Bit();
    const QByteArray err = cli.error.toLocal8Bit();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
    return cli.exitCode;
  }
  // korvel --action NAME: a hotkey action for the running instance (desktop key bindings).
  if (const std::optional<int> forwarded = forwardActionToRunningInstance(argc, argv)) return *forwarded;
  // Everything this process and its helpers create (stores, screenshots, logs, the local
  // database, the page's storage) is for this user only.
  ::umask(0077);
  // 1–2. Environment file and the OAuth report, straight to standard error (no logger yet).
  const env::StartupLoad envFile = env::loadForStartup(QDir::currentPath());
  writeStderr(envFile.report);
  writeStderr(QStringLiteral("[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is %1")
                  .arg(qEnvironmentVariableIsSet("GOOGLE_DESKTOP_OAUTH_CLIENT_ID") ? QStringLiteral("set")
                                                                                  : QStringLiteral("NOT set")));

  if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");  // Chromium refuses its sandbox as root
  }
  registerPageScheme();
  prepareQtPlatform();  // Wayland: the overlay on XWayland where there is one
  chooseRendering();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(build::kBundleId));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(build::kVersion));
  // No application display name: Qt would append it to every window title ("Korvel — Workspace — Korvel").
  QGuiApplication::setQuitOnLastWindowClosed(false);

  const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(dataDir);
  // Folders made by earlier versions (or by hand) may still be open to others.
  QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // The operating system's side: displays, hotkeys, audio, permissions, window extras.
  Platform platform = createPlatform();

  // 3. Services, in order.
  Services services;
  services.opener = std::make_unique<DesktopOpener>();
  services.notifications = std::make_unique<DbusNotifications>();
  services.osInfo = std::make_unique<QtOsInfo>();
  logging::init(QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath("logs"));
  if (geteuid() == 0) {
    appLog()->warn("[app] Running as root: the page's renderer runs without Chromium's sandbox. Run Korvel as a normal user.");
  }
  // Addresses set outside the app receive the user's questions and token: say so.
  QJsonArray endpointOverrides;
  for (const env::EndpointOverride& o : env::endpointOverrides(envFile.file, envFile.set)) {
    appLog()->warn("[env] {} sends requests to {} (set by {})", o.name.toStdString(), o.address.toStdString(),
                   o.source.toStdString());
    endpointOverrides.append(QJsonObject{{QStringLiteral("name"), o.name},
                                         {QStringLiteral("address"), o.address},
                                         {QStringLiteral("source"), o.source}});
  }
  services.store = std::make_unique<KeyValueStore>(
      dataDir, [](const QString& file, const QString& error, const QString& keptAs) {
        appLog()->error("[store] {} could not be read ({}); kept it as {} and continued with defaults",
                        file.toStdString(), error.toStdString(), keptAs.isEmpty() ? "(could not move it)" : keptAs.toStdString());
      });
  services.shortcuts = platform.hotkeys;
  auto dialogs = std::make_unique<QtDialogs>();
  QtDialogs* dialogOwnerSlot = dialogs.get();
  services.dialogs = std::move(dialogs);
  services.updater = createUpdater();
  auto singleInstance = std::make_unique<LocalSocketSingleInstance>(LocalSocketSingleInstance::pathFor(dataDir));
  if (auto told = singleInstance->notifyRunningInstance(app.arguments(), QDir::currentPath()); !told) {
    appLog()->warn("[app] {}; starting this instance", told.error().toStdString());
  } else if (*told) {
    appLog()->info("Korvel is already running; showed its overlay");
    return 0;
  }
  LocalSocketSingleInstance* instance = singleInstance.get();
  services.singleInstance = std::move(singleInstance);

  // 4. Shared state.
  AppState state;
  EventHub events;
  Runtime runtime;
  AppContext ctx;
  ctx.state = &state;
  ctx.services = &services;
  ctx.events = &events;
  ctx.platform = &platform;
  ctx.runtimeThread = &runtime;
  ctx.runtime = runtime.context();
  ctx.proxy.builtInUrl = QString::fromUtf8(build::kAiProxyUrl);

  // 5. Dispatcher and configuration.
  const CommandTable commands = buildCommandTable();
  ContentPolicyHosts hosts;
  hosts.localMode = QString::fromUtf8(build::kCloudMode) != QLatin1String("firebase");
  hosts.liveHost = QString::fromUtf8(build::kLiveHost);
  QJsonObject pageConfig{{QStringLiteral("cloudMode"), hosts.localMode ? "local" : "firebase"},
                         {QStringLiteral("version"), QString::fromUtf8(build::kVersion)},
                         {QStringLiteral("endpointOverrides"), endpointOverrides}};

  // Local mode: local services on loopback stand in for every hosted one: a standalone
  // instance when one is named, else the built-in ones.
  localcloud::LocalCloudHost localCloud;
  if (hosts.localMode) {
    std::optional<localcloud::LocalCloudEndpoints> endpoints = externalLocalCloud();
    if (!endpoints) {
      localcloud::LocalCloudSettings settings;
      settings.dataDir = QDir(dataDir).filePath(QStringLiteral("localcloud"));
      // The model and recogniser chosen in the workspace's settings reach the services in memory.
      settings.models = std::make_shared<localcloud::ModelOverrides>();
      settings.port = static_cast<quint16>(qEnvironmentVariableIntValue("KORVEL_LOCALCLOUD_PORT") ?: build::kLocalCloudPort);
      auto started = localCloud.start(settings);
      if (!started) {
        appLog()->error("[localcloud] The local services did not start: {}", started.error().toStdString());
        // The page tells the user instead of failing every sign-in and request silently.
        pageConfig.insert(QStringLiteral("localCloudError"),
                          QStringLiteral("The local services did not start: %1").arg(started.error()));
      } else {
        endpoints = *started;
        ai::setModelTarget(settings.models, createKeychainSecretStore(QStringLiteral("Korvel")));
        runtime.post([c = &ctx] { ai::applySavedModelChoices(*c); });
      }
    }
    if (endpoints) {
      appLog()->info("[localcloud] Local services on {}", endpoints->baseUrl.toStdString());
      pageConfig.insert(QStringLiteral("localCloud"), endpoints->toPageConfig());
      configureLocalClients(ctx, *endpoints);
      hosts.localServices = QStringLiteral("%1:%2").arg(endpoints->host).arg(endpoints->port);
    }
  }

  auto* profile = new QWebEngineProfile(QStringLiteral("korvel"), &app);
  profile->setPersistentStoragePath(QDir(dataDir).filePath(QStringLiteral("webengine")));
  profile->setCachePath(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("webengine"));
  profile->installUrlSchemeHandler(kPageScheme,
                                   new PageSchemeHandler(pageDirectory(), buildContentSecurityPolicy(hosts), profile));

  QtWindowShell shell(profile, QUrl(QStringLiteral("app://localhost/")),
                      [&] { return new Bridge(commands, ctx, pageConfig); }, &events,
                      platform.windowExtras.get());
  ctx.windows = &shell;
  shell.create(overlayConfig());
  dialogOwnerSlot->setOwner([&shell]() -> QWidget* { return shell.webWindow(kMainLabel); });

  if (auto listening = instance->listen([&ctx, &shell](const QStringList& args, const QString&) {
        if (runForwardedAction(ctx, args)) return;
        if (WebWindow* main = shell.webWindow(kMainLabel)) showMainWindow(ctx, *main);
      });
      !listening) {
    appLog()->warn("Single-instance listener failed: {}", listening.error().toStdString());
  }

  if (auto setup = setupHook(ctx, shell); !setup) {
    writeStderr(QStringLiteral("Korvel failed to start: %1").arg(setup.error()));
    return 1;
  }
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  quitOnTerminationSignals();
  const int code = app.exec();
  // The page's storage (localStorage, IndexedDB) reaches the disk lazily: the pages go first,
  // then the profile, while the web engine still runs, so what the page wrote last is kept.
  shell.destroyWindows();
  delete profile;
  // A signed update asked for a restart: start the new version once this one has let go of
  // the single-instance socket.
  if (scheduledRestart()) {
    services.singleInstance.reset();
    if (auto restarted = execScheduledRestart(arguments); !restarted) {
      writeStderr(QStringLiteral("Korvel could not restart after the update: %1").arg(restarted.error()));
    }
  }
  return code;
}

}  // namespace korvel
