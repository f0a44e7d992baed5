/*
 * Copies a socket's two ends into a plain value and words the peer's owner for logs.
 */
#include "platform/peer_account.h"

#include <QAbstractSocket>

namespace korvel {

TcpConnectionEnds TcpConnectionEnds::of(const QAbstractSocket& socket) {
  return {socket.localAddress(), socket.localPort(), socket.peerAddress(), socket.peerPort()};
}

QString describePeerAccount(const TcpConnectionEnds& connection) {
  const std::optional<uint> uid = tcpPeerUid(connection);
  // An unknown owner still gives printable text.
  return uid ? QStringLiteral("uid %1").arg(*uid) : QStringLiteral("an account that cannot be told");
}

}  // namespace korvel
