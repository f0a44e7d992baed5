#include "live_mount.h"

#include "live_session.h"
#include "server/local_cloud.h"
#include "server/paths.h"

#include <QUrlQuery>
#include <QWebSocket>

namespace localcloud::live {

void mount(LocalCloud& cloud) {
  auto pool = std::make_shared<DecoderPool>(SpeechModelPaths::installed());
  cloud.keep(pool);
  LocalCloud* owner = &cloud;
  cloud.server().addWebSocketRoute(paths::kLive, [owner, pool](QWebSocket* socket) {
    const QByteArray token = QUrlQuery(socket->requestUrl()).queryItemValue("access_token", QUrl::FullyDecoded).toUtf8();
    const auto lease = token.isEmpty() ? std::nullopt : owner->leases().check(token);
    if (!lease) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "The access token is missing, unknown or expired.");
      socket->deleteLater();
      return;
    }
    new LiveSession(socket, *lease, pool, owner);
  });
}

}  // namespace localcloud::live
