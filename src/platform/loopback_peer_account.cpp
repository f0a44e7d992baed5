// Systems without a socket-owner lookup: a loopback peer is taken to be the user.

#include "platform/peer_account.h"

namespace korvel {

std::optional<uint> tcpPeerUid(const TcpConnectionEnds&) { return std::nullopt; }

bool tcpPeerIsThisUser(const TcpConnectionEnds& connection) { return connection.peer.isLoopback(); }

}  // namespace korvel
