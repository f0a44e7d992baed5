#pragma once
// Which local account is at the other end of a loopback TCP connection. A loopback port is
// open to every account on the machine; listeners that hand out sign-in codes or tokens use
// this to serve only the user's own processes.
#include <QHostAddress>
#include <QString>
#include <optional>

class QAbstractSocket;

namespace korvel {

// Both ends of a connected TCP socket, as this process sees them.
struct TcpConnectionEnds {
  QHostAddress local;
  quint16 localPort = 0;
  QHostAddress peer;
  quint16 peerPort = 0;

  static TcpConnectionEnds of(const QAbstractSocket& socket);
};

// The user id that owns the peer's socket, when this system can tell (Linux: the socket tables
// in /proc/net). nullopt when it cannot: no such connection any more, or no lookup here.
std::optional<uint> tcpPeerUid(const TcpConnectionEnds& connection);

// Whether the peer runs as this process's user. On Linux an unknown owner is not the user;
// where the system has no lookup, any loopback peer counts as the user.
bool tcpPeerIsThisUser(const TcpConnectionEnds& connection);

// For logs: "uid N", or "an account that cannot be told".
QString describePeerAccount(const TcpConnectionEnds& connection);

}  // namespace korvel
