#pragma once
// One call of an xdg-desktop-portal method that answers through a Request object: the
// method returns the request's path at once, the outcome arrives later as its Response
// signal. Blocks the calling thread (which must be a QThread: the main thread, the runtime
// or a pool thread) in a local event loop until the Response or the timeout.
#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <optional>

#include "base/result.h"

namespace korvel {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Response codes of org.freedesktop.portal.Request.
enum PortalResponseCode : unsigned { kPortalSuccess = 0, kPortalCancelled = 1, kPortalOtherEnd = 2 };

struct PortalResponse {
  unsigned code = kPortalOtherEnd;
  QVariantMap results;
};

struct PortalCall {
  QString interface;     // "org.freedesktop.portal.Screenshot"
  QString method;        // "Screenshot"
  QVariantList leading;  // the arguments before the trailing options dictionary
  QVariantMap options;   // handle_token is added
};

// The path the portal gives a request made with token on this connection (so the signal can
// be watched before the call, as the portal documentation asks).
QString portalRequestPath(const QDBusConnection& bus, const QString& token);

// Fails with the D-Bus error when the call itself fails (no portal, no such interface); a
// nullopt value means no Response came within timeout (the request is then closed).
Result<std::optional<PortalResponse>> callPortalRequest(QDBusConnection bus, const PortalCall& call,
                                                        std::chrono::milliseconds timeout);

// The version property of a portal interface; nullopt when the portal or the interface is absent.
std::optional<unsigned> portalInterfaceVersion(QDBusConnection bus, const QString& interface,
                                               std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));

}  // namespace korvel
