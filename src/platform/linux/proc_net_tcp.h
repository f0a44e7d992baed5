#pragma once
// Reading Linux's TCP socket tables (/proc/net/tcp and /proc/net/tcp6) to find who owns the
// other end of a loopback connection. Text in, values out: no I/O here.
#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <optional>

#include "platform/peer_account.h"

namespace korvel::procnet {

struct TcpSocketEntry {
  QHostAddress local;
  quint16 localPort = 0;
  QHostAddress remote;
  quint16 remotePort = 0;
  int state = 0;      // the kernel's TCP state number (1 established, 6 time-wait, 10 listen)
  uint uid = 0;
  quint64 inode = 0;  // 0: no process holds the socket (time-wait, orphaned); uid is then 0, not the owner
};

// One line of either table. nullopt for the heading line or anything malformed.
std::optional<TcpSocketEntry> parseLine(QByteArrayView line);

// The uid owning the socket at the peer's end of `connection` (local end = the connection's peer,
// remote end = the connection's local end), found in the text of a table. Addresses compare with
// IPv4-mapped IPv6 as IPv4. nullopt when no line matches or the match is held by no process.
std::optional<uint> peerUidIn(const QByteArray& table, const TcpConnectionEnds& connection);

}  // namespace korvel::procnet
