#include "live_mount.h"

#include "live_session.h"
#include "server/local_cloud.h"
#include "server/paths.h"

#include <QHash>
#include <QPointer>
#include <QUrlQuery>
#include <QDir>
#include <QWebSocket>
#include <utility>

namespace localcloud::live {

void mount(LocalCloud& cloud) {
  auto pool = std::make_shared<DecoderPool>(SpeechModelPaths::installed(), 2,
                                             QDir(cloud.settings().dataDir).filePath("speech-normalisation.txt"));
  cloud.keep(pool);
  // The one open socket of each attached lease, so releasing the lease closes it.
  auto open = std::make_shared<QHash<QString, QPointer<QWebSocket>>>();
  cloud.keep(open);
  LocalCloud* owner = &cloud;
  cloud.leases().setReleaseListener([owner, open](const QStringList& leaseIds) {
    QMetaObject::invokeMethod(owner, [open, leaseIds] {
      for (const QString& id : leaseIds)
        if (QPointer<QWebSocket> socket = open->take(id))
          socket->close(QWebSocketProtocol::CloseCodeNormal, "The live transcription token was released.");
    });
  });
  cloud.server().addWebSocketRoute(paths::kLive, [owner, pool, open](QWebSocket* socket) {
    const QByteArray token = QUrlQuery(socket->requestUrl()).queryItemValue("access_token", QUrl::FullyDecoded).toUtf8();
    auto lease = owner->leases().attach(token);
    if (!lease) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated, lease.error());
      socket->deleteLater();
      return;
    }
    const QString leaseId = lease->leaseId;
    open->insert(leaseId, socket);
    // Once the socket is gone the lease may take a new one; the receiver owner keeps this from
    // running while the services are torn down.
    auto done = std::make_shared<bool>(false);
    auto gone = [owner, open, leaseId, socket, done] {
      if (std::exchange(*done, true)) return;
      if (open->value(leaseId) == socket) open->remove(leaseId);
      owner->leases().detach(leaseId);
    };
    QObject::connect(socket, &QWebSocket::disconnected, owner, gone);
    QObject::connect(socket, &QObject::destroyed, owner, gone);
    // Each connection takes the recogniser in force when it opens; one under way keeps its own.
    new LiveSession(socket, *lease, pool, owner, LiveSession::kGoAwayLeadMs,
                    AsrSettings::fromEnvironment(owner->models()->effective(ModelOverrides::Group::Asr,
                                                                            QProcessEnvironment::systemEnvironment())));
  });
}

}  // namespace localcloud::live
