/*
 * Parses the text of a kernel TCP table and looks up the uid behind one end of a connection.
 * peerUidIn splits the table into lines and hands each to parseLine, which uses endpoint to decode
 * the two address and port pairs. Malformed text becomes nullopt at whichever level meets it, and
 * the search then moves on to the next line. Nothing is kept between calls.
 */
#include "platform/linux/proc_net_tcp.h"

#include <QList>
#include <QtEndian>
#include <cstring>

namespace korvel::procnet {

namespace {

std::optional<quint32> hexWord(QByteArrayView text) {
  bool ok = false;
  const quint32 value = text.toByteArray().toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return value;
}

// "0100007F:0277": the address as the kernel's 32-bit words printed in this machine's byte order
// (so the words' bytes in memory are the address bytes), the port as a plain hexadecimal number.
std::optional<std::pair<QHostAddress, quint16>> endpoint(QByteArrayView text) {
  const qsizetype colon = text.indexOf(':');
  if (colon < 0 || text.size() - colon - 1 != 4) return std::nullopt;
  const QByteArrayView address = text.first(colon);
  // Eight hex digits are one IPv4 word, 32 are the four words of an IPv6 address.
  if (address.size() != 8 && address.size() != 32) return std::nullopt;
  quint8 bytes[16];
  for (qsizetype i = 0; i < address.size() / 8; ++i) {
    const std::optional<quint32> word = hexWord(address.sliced(i * 8, 8));
    if (!word) return std::nullopt;
    std::memcpy(bytes + i * 4, &*word, 4);
  }
  const std::optional<quint32> port = hexWord(text.sliced(colon + 1));
  if (!port) return std::nullopt;
  // On a little-endian machine "0100007F" is stored as bytes 7F 00 00 01; read as big-endian they
  // give 0x7F000001, which is 127.0.0.1. A port text of "0277" gives 631.
  const QHostAddress host = address.size() == 8 ? QHostAddress(qFromBigEndian<quint32>(bytes)) : QHostAddress(bytes);
  return std::pair{host, static_cast<quint16>(*port)};
}

bool sameAddress(const QHostAddress& a, const QHostAddress& b) {
  return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}

}  // namespace

std::optional<TcpSocketEntry> parseLine(QByteArrayView line) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
  // The heading starts with "sl", which has no colon, while socket rows start with a number such
  // as "0:".
  if (fields.size() < 10 || !fields[0].endsWith(':')) return std::nullopt;
  const auto local = endpoint(fields[1]);
  const auto remote = endpoint(fields[2]);
  bool stateOk = false, uidOk = false, inodeOk = false;
  // The state is hexadecimal, so "0A" is 10, whereas uid and inode are decimal.
  const int state = fields[3].toInt(&stateOk, 16);
  const uint uid = fields[7].toUInt(&uidOk, 10);
  const quint64 inode = fields[9].toULongLong(&inodeOk, 10);
  if (!local || !remote || !stateOk || !uidOk || !inodeOk) return std::nullopt;
  return TcpSocketEntry{local->first, local->second, remote->first, remote->second, state, uid, inode};
}

std::optional<uint> peerUidIn(const QByteArray& table, const TcpConnectionEnds& connection) {
  for (const QByteArray& line : table.split('\n')) {
    const std::optional<TcpSocketEntry> entry = parseLine(line);
    // The ends are swapped because the row is seen from the peer's side. For a connection with
    // local port 631 and peer port 50000, the row wanted has local port 50000 and remote port 631.
    if (!entry || entry->localPort != connection.peerPort || entry->remotePort != connection.localPort) continue;
    if (!sameAddress(entry->local, connection.peer) || !sameAddress(entry->remote, connection.local)) continue;
    // Without this check, a socket that no process holds would be reported as owned by uid 0,
    // which is root.
    if (entry->inode == 0) return std::nullopt;
    return entry->uid;
  }
  return std::nullopt;
}

}  // namespace korvel::procnet
