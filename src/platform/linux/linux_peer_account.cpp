// The owner of a loopback peer on Linux: its socket's line in /proc/net/tcp or /proc/net/tcp6.
#include <QFile>
#include <unistd.h>

#include "platform/linux/proc_net_tcp.h"
#include "platform/peer_account.h"

namespace korvel {

namespace {

QByteArray readTable(const char* path) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

std::optional<uint> tcpPeerUid(const TcpConnectionEnds& connection) {
  // An IPv4 peer (or an IPv4-mapped one) may be an IPv4 socket or an IPv6 socket speaking IPv4.
  bool v4 = false;
  connection.peer.toIPv4Address(&v4);
  if (v4) {
    if (auto uid = procnet::peerUidIn(readTable("/proc/net/tcp"), connection)) return uid;
  }
  return procnet::peerUidIn(readTable("/proc/net/tcp6"), connection);
}

bool tcpPeerIsThisUser(const TcpConnectionEnds& connection) {
  const std::optional<uint> uid = tcpPeerUid(connection);
  return uid && *uid == ::geteuid();
}

}  // namespace korvel
