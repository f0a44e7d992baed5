/*
 * Connects the page to the command table: a call comes in with an id, is dispatched, and its
 * result goes back as a signal carrying the same id. Channel markers among the arguments become
 * Channel objects whose messages return under the marker's own id. Values pass through toPage on
 * their way out.
 */
#include "app/bridge.h"

#include <QPointer>

#include "app/page_origin.h"
#include "core/app_context.h"
#include "core/command_table.h"
#include "base/logging.h"
#include "base/main_thread.h"

namespace korvel {

namespace {
// QtWebChannel 6.4 turns a bare QJsonValue into [] unless it is an array: send QVariant.
QVariant toPage(const QJsonValue& v) { return v.isNull() || v.isUndefined() ? QVariant::fromValue(nullptr) : v.toVariant(); }
}  // namespace

Bridge::Bridge(const CommandTable& table, AppContext& ctx, QJsonObject pageConfig, QObject* parent)
    : QObject(parent), table_(table), ctx_(ctx), config_(std::move(pageConfig)) {}

QString Bridge::platform() const { return ctx_.services->osInfo ? ctx_.services->osInfo->platform() : QStringLiteral("linux"); }

void Bridge::invoke(const QString& command, const QJsonObject& args, const QString& callId) {
  if (pageUrl_) {
    // Asked on every call, because the page may have navigated since the last one.
    if (const QUrl page = pageUrl_(); !isAppOrigin(page)) {
      logging::get("webview")->warn("[webview] Refused `{}` from a page outside the app: {}", command.toStdString(),
                                    page.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toStdString());
      // A refusal settles the call as well; otherwise the page would wait for this callId forever.
      emit settled(callId, false, QStringLiteral("Refused: the page is not the app's own"),
                   errorKindName(ErrorKind::AccessRefused));
      return;
    }
  }
  // Commands can finish after the bridge is destroyed. The callbacks hold this guarded pointer,
  // which turns null, instead of `this`.
  QPointer<Bridge> self(this);
  ChannelFactory channels = [self](const QJsonObject& marker) {
    const QString id = marker.value(QStringLiteral("__channel")).toString();
    return Channel([self, id](const QJsonValue& message) {
      auto deliver = [self, id, message] {
        // Tested when the message is delivered, not when it is sent, since the bridge may go away
        // while a posted message waits.
        if (self) emit self->channelMessage(id, toPage(message));
      };
      if (onMainThread()) {
        deliver();
      } else {
        // Signals to the page are emitted on the main thread, so a message sent from another
        // thread is queued there.
        postToMain(deliver);
      }
    });
  };
  table_.dispatch(ctx_, command, args, channels, [self, callId](CommandResult result) {
    if (!self) return;
    if (result.ok()) {
      emit self->settled(callId, true, toPage(result.value()), QString());
    } else {
      emit self->settled(callId, false, result.error(), errorKindName(result.errorKind()));
    }
  });
}

void Bridge::log(const QString& level, const QString& message) {
  auto logger = logging::get("webview");
  // from_str gives `off` for a name it does not know, so a level such as "verbose" is logged as
  // info instead of being lost.
  const auto lvl = spdlog::level::from_str(level.toLower().toStdString());
  // The text is passed as an argument, not as the format, so braces in a page's message are
  // printed as they are.
  logger->log(lvl == spdlog::level::off ? spdlog::level::info : lvl, "{}", message.toStdString());
}

void Bridge::broadcastEvent(const QString& name, const QJsonValue& payload) { emit broadcast(name, toPage(payload)); }

}  // namespace korvel
