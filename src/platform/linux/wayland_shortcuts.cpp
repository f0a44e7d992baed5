/*
 * Runs handlers for named actions that the desktop triggers through its GlobalShortcuts portal. An
 * activation arrives as an action id; accelerators_ turns it into an accelerator, whose parsed
 * form finds the handler in handlers_. bindNamedShortcuts records the ids, then opens a portal
 * session and binds the list on a pool thread, and finishBinding stores the outcome back on the
 * object's thread and emits portalBound. Activated signals are ignored until session_ is stored,
 * while activate() works as soon as the ids and handlers are recorded.
 */
#include "platform/linux/wayland_shortcuts.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>

#include "base/logging.h"
#include "platform/linux/portal_request.h"

namespace korvel {

namespace {

std::shared_ptr<spdlog::logger> hotkeyLog() { return logging::get("korvel_lib::shortcuts"); }

const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
constexpr std::chrono::seconds kBindTimeout(120);  // the desktop may show the user a dialog first

}  // namespace

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

}  // namespace korvel

Q_DECLARE_METATYPE(korvel::PortalShortcut)

namespace korvel {

// The structure and the order of its fields must match the wire type (sa{sv}), and the reading
// operator has to mirror them.
QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s) {
  arg.beginStructure();
  arg << s.id << s.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.properties;
  arg.endStructure();
  return arg;
}

// Modifiers come out in a fixed order and the key name follows unchanged: Super and Alt with F5
// give ALT+LOGO+F5.
QString portalTrigger(const Hotkey& hotkey) {
  QStringList parts;
  if (hotkey.modifiers & kModCtrl) parts << QStringLiteral("CTRL");
  if (hotkey.modifiers & kModAlt) parts << QStringLiteral("ALT");
  if (hotkey.modifiers & kModShift) parts << QStringLiteral("SHIFT");
  if (hotkey.modifiers & kModSuper) parts << QStringLiteral("LOGO");
  parts << hotkey.key;
  return parts.join(QLatin1Char('+'));
}

WaylandShortcuts::WaylandShortcuts(BusFactory bus) : bus_(std::move(bus)) {
  // Qt D-Bus can marshal a custom type only once it is registered, and the list type needs a
  // registration of its own.
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
}

Result<void> WaylandShortcuts::registerShortcut(const QString& accelerator, Handler handler) {
  const auto hotkey = parseAccelerator(accelerator);
  if (!hotkey) return fail(QStringLiteral("\"%1\" is not a valid accelerator").arg(accelerator));
  // Handlers are keyed by the parsed hotkey, so two spellings that parse to the same keys collide
  // here.
  if (handlers_.count(*hotkey)) return fail(QStringLiteral("%1 is already registered").arg(accelerator));
  handlers_.emplace(*hotkey, std::move(handler));
  return {};
}

Result<void> WaylandShortcuts::unregisterShortcut(const QString& accelerator) {
  const auto hotkey = parseAccelerator(accelerator);
  if (!hotkey || !handlers_.erase(*hotkey)) return fail(QStringLiteral("%1 is not registered").arg(accelerator));
  return {};
}

bool WaylandShortcuts::isRegistered(const QString& accelerator) const {
  const auto hotkey = parseAccelerator(accelerator);
  return hotkey && handlers_.count(*hotkey);
}

// Until bindNamedShortcuts has probed the bus, the answer is desktop-bindings.
QString WaylandShortcuts::route() const {
  return portalOffered_ ? QStringLiteral("portal") : QStringLiteral("desktop-bindings");
}

// The handler is looked up anew at each activation, so unregistering a shortcut takes effect at
// once: its id may still be known here, but the call returns false.
bool WaylandShortcuts::activate(const QString& id) {
  const auto a = accelerators_.find(id);
  if (a == accelerators_.end()) return false;
  const auto hotkey = parseAccelerator(a->second);
  if (!hotkey) return false;
  const auto h = handlers_.find(*hotkey);
  if (h == handlers_.end() || !h->second) return false;
  h->second();
  return true;
}

void WaylandShortcuts::onActivated(const QDBusMessage& message) {
  const QVariantList args = message.arguments();
  if (args.size() < 2) return;
  const QString session = args[0].value<QDBusObjectPath>().path();
  const QString id = args[1].toString();
  hotkeyLog()->debug("[shortcut] The desktop activated {}", id.toStdString());
  if (session_.isEmpty() || session != session_) return;  // another client's session
  if (!activate(id)) hotkeyLog()->warn("[shortcut] The desktop activated {}, which is not bound", id.toStdString());
}

void WaylandShortcuts::bindNamedShortcuts(const std::vector<NamedShortcut>& shortcuts) {
  // Recorded before the portal is probed, so activate() can resolve the ids on a desktop without
  // one. A repeated id takes the newer accelerator, and ids from earlier calls stay.
  for (const auto& s : shortcuts) accelerators_[s.id] = s.accelerator;
  QDBusConnection bus = bus_();
  const auto version = portalInterfaceVersion(bus, kGlobalShortcuts);
  portalOffered_ = version.has_value();
  if (!portalOffered_) {
    hotkeyLog()->info(
        "[shortcut] Wayland session without the GlobalShortcuts portal: bind `korvel --action NAME` in the desktop's "
        "keyboard settings");
    return;
  }
  // Any sender: the session path (with our random token) says the signal is for us.
  if (!bus.connect(QString(), QString::fromLatin1(kPortalPath), kGlobalShortcuts, QStringLiteral("Activated"), this,
                   SLOT(onActivated(QDBusMessage)))) {
    hotkeyLog()->error("[shortcut] Cannot watch the GlobalShortcuts portal: {}", bus.lastError().message().toStdString());
  }

  QList<PortalShortcut> list;
  for (const auto& s : shortcuts) {
    QVariantMap props{{QStringLiteral("description"), s.description}};
    // An accelerator that does not parse costs the action only its preferred trigger; it is still
    // offered to the desktop.
    if (auto hotkey = parseAccelerator(s.accelerator)) props.insert(QStringLiteral("preferred_trigger"), portalTrigger(*hotkey));
    list.push_back(PortalShortcut{s.id, props});
  }
  // The portal's requests wait for the desktop (and maybe the user): off the main thread.
  QPointer<WaylandShortcuts> self(this);
  // The worker gets its own copy of the factory and makes its connection from that, so it does not
  // read bus_.
  BusFactory factory = bus_;
  QThreadPool::globalInstance()->start([self, factory, list] {
    QDBusConnection bus = factory();
    QString error;
    QString session;
    std::map<QString, QString> triggers;
    const QString sessionToken = QStringLiteral("korvel%1").arg(QRandomGenerator::system()->generate());
    PortalCall create{kGlobalShortcuts, QStringLiteral("CreateSession"), {},
                      {{QStringLiteral("session_handle_token"), sessionToken}}};
    // Binding goes ahead only on kPortalSuccess; an error, an empty response and any other code
    // all end up as error text. Each of the two requests is given its own 120 seconds, so together
    // they may take about four minutes.
    auto created = callPortalRequest(bus, create, kBindTimeout);
    if (!created) {
      error = created.error();
    } else if (!*created || (*created)->code != kPortalSuccess) {
      error = QStringLiteral("the desktop did not open a shortcuts session");
    } else {
      const QVariant handle = (*created)->results.value(QStringLiteral("session_handle"));
      // The session handle is accepted as an object path or as a plain string. Testing the exact
      // type keeps a string from being read as a path object.
      session = handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
                    ? handle.value<QDBusObjectPath>().path()
                    : handle.toString();
      PortalCall bind{kGlobalShortcuts, QStringLiteral("BindShortcuts"),
                      {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(list), QString()}, {}};
      auto bound = callPortalRequest(bus, bind, kBindTimeout);
      if (!bound) {
        error = bound.error();
      } else if (!*bound || (*bound)->code != kPortalSuccess) {
        error = QStringLiteral("the desktop did not bind the shortcuts");
      } else {
        QList<PortalShortcut> result;
        const QVariant v = (*bound)->results.value(QStringLiteral("shortcuts"));
        // The nested list arrives still marshalled and is unpacked by the operator defined above.
        // If it is missing, triggers stays empty and the binding still counts as successful.
        if (v.canConvert<QDBusArgument>()) v.value<QDBusArgument>() >> result;
        for (const auto& s : result) {
          triggers[s.id] = s.properties.value(QStringLiteral("trigger_description")).toString();
        }
      }
    }
    if (!self) return;
    // session_ and triggers_ belong to the object's thread, so the worker sends its results there
    // as a queued call and does not write them itself.
    QMetaObject::invokeMethod(
        self.data(),
        [self, session, triggers, error] {
          if (self) self->finishBinding(session, triggers, error);
        },
        Qt::QueuedConnection);
  });
}

void WaylandShortcuts::finishBinding(const QString& session, const std::map<QString, QString>& triggers,
                                     const QString& error) {
  if (!error.isEmpty()) {
    hotkeyLog()->error("[shortcut] GlobalShortcuts portal: {} — `korvel --action NAME` still works",
                       error.toStdString());
    Q_EMIT portalBound(false);
    return;
  }
  // Both members are set before portalBound is emitted, so a listener that calls desktopTriggers()
  // already sees the new texts. After an error they keep their previous values.
  session_ = session;
  triggers_ = triggers;
  hotkeyLog()->info("[shortcut] GlobalShortcuts portal bound {} actions", triggers_.size());
  Q_EMIT portalBound(true);
}

}  // namespace korvel
