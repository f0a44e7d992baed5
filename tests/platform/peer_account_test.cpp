// Who is at the other end of a loopback connection: the lines of Linux's socket tables, and
// the lookup on real connections from this account and from another one.
#include <gtest/gtest.h>

#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <thread>
#include <unistd.h>

#include "platform/linux/proc_net_tcp.h"
#include "platform/peer_account.h"
#include "support/other_account.h"

namespace korvel {
namespace {

using procnet::parseLine;
using procnet::peerUidIn;

// Lines as an x86 or ARM kernel (little-endian) prints them.
constexpr char kClientV4[] =
    "   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 123456 1 "
    "0000000000000000 20 4 30 10 -1";
// The listener's end of the connection in kClientV4: the same two ends swapped, owned by uid 0
// instead of 1000. An address is a 32-bit word in hexadecimal, so the bytes 7F 00 00 01 print as
// 0100007F; ports print in plain order, 1F90 being 8080.
constexpr char kServerV4[] =
    "   4: 0100007F:1F90 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000     0        0 123457 1 "
    "0000000000000000 20 4 30 10 -1";
// An IPv6 address is four such words, each with its bytes swapped on its own. The last word,
// 01000000, stands for the bytes 00 00 00 01, which makes the address ::1. Port C350 is 50000.
constexpr char kClientV6[] =
    "   0: 00000000000000000000000001000000:C350 00000000000000000000000001000000:1F90 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 654321 1 0000000000000000 20 4 30 10 -1";
constexpr char kClientMapped[] =
    "   1: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 654322 1 0000000000000000 20 4 30 10 -1";
// State 06 is time-wait. The kernel prints uid 0 and inode 0 for it and fewer fields at the end,
// yet the line must still parse.
constexpr char kTimeWait[] =
    "   5: 0100007F:A1B3 0100007F:1F90 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0000000000000000";
constexpr char kHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";

class ProcNetTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A big-endian kernel prints the address words in the other byte order, so the expected
    // addresses would not match there.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) GTEST_SKIP() << "the sample lines are little-endian";
  }
};

TEST_F(ProcNetTcp, ReadsLinesOfBothTablesAndRefusesWhatIsNotALine) {
  struct Case {
    const char* name;
    // The broken lines are made from a good one by changing a single field, so each refusal can
    // only come from that field.
    QByteArray line;
    std::optional<procnet::TcpSocketEntry> expected;
  } cases[] = {
      {"IPv4", kClientV4,
       procnet::TcpSocketEntry{QHostAddress("127.0.0.1"), 0xA1B2, QHostAddress("127.0.0.1"), 8080, 1, 1000, 123456}},
      {"IPv6 loopback", kClientV6,
       procnet::TcpSocketEntry{QHostAddress("::1"), 50000, QHostAddress("::1"), 8080, 1, 1001, 654321}},
      {"IPv4-mapped IPv6", kClientMapped,
       procnet::TcpSocketEntry{QHostAddress("::ffff:127.0.0.1"), 50001, QHostAddress("::ffff:127.0.0.1"), 8080, 1, 1002,
                               654322}},
      {"time-wait: held by nobody", kTimeWait,
       procnet::TcpSocketEntry{QHostAddress("127.0.0.1"), 0xA1B3, QHostAddress("127.0.0.1"), 8080, 6, 0, 0}},
      {"heading", kHeading, std::nullopt},
      {"empty", "", std::nullopt},
      {"cut short", "   3: 0100007F:A1B2 0100007F:1F90 01", std::nullopt},
      {"address not hexadecimal", QByteArray(kClientV4).replace("0100007F:A1B2", "0100007G:A1B2"), std::nullopt},
      {"address of odd length", QByteArray(kClientV4).replace("0100007F:A1B2", "100007F:A1B2"), std::nullopt},
      {"port of three digits", QByteArray(kClientV4).replace("0100007F:A1B2", "0100007F:1B2"), std::nullopt},
      {"uid not a number", QByteArray(kClientV4).replace("  1000 ", " 10x0 "), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = parseLine(c.line);
    ASSERT_EQ(entry.has_value(), c.expected.has_value());
    // Rows that expect no entry are finished once both sides agree that there is none.
    if (!entry) continue;
    EXPECT_EQ(entry->local, c.expected->local);
    // A mapped address has to stay an IPv6 one after parsing, so the protocol is compared as well
    // as the address.
    EXPECT_EQ(entry->local.protocol(), c.expected->local.protocol());
    EXPECT_EQ(entry->localPort, c.expected->localPort);
    EXPECT_EQ(entry->remote, c.expected->remote);
    EXPECT_EQ(entry->remotePort, c.expected->remotePort);
    EXPECT_EQ(entry->state, c.expected->state);
    EXPECT_EQ(entry->uid, c.expected->uid);
    EXPECT_EQ(entry->inode, c.expected->inode);
  }
}

TEST_F(ProcNetTcp, FindsTheOwnerOfThePeersEndOnly) {
  // Holds both ends of the connection from port A1B2. A lookup that matched the listener's own
  // line would answer 0 rather than 1000.
  const QByteArray table = QByteArray(kHeading) + '\n' + kServerV4 + '\n' + kClientV4 + '\n' + kClientV6 + '\n' +
                           kClientMapped + '\n' + kTimeWait + '\n';
  const QHostAddress v4("127.0.0.1"), v6("::1"), mapped("::ffff:127.0.0.1");
  struct Case {
    const char* name;
    // Local address and port come first, then the peer's. The peer's line in the table has them
    // reversed: {v4, 8080, v4, 0xA1B2} is found as local A1B2, remote 1F90. Plain and mapped IPv4
    // addresses match each other in both directions, but ::1 matches neither. The time-wait line
    // must give no uid, because its 0 would otherwise read as root.
    TcpConnectionEnds connection;  // as the listener sees it
    std::optional<uint> uid;
  } cases[] = {
      // The listener's own socket has the same ends the other way round and another owner.
      {"IPv4 client", {v4, 8080, v4, 0xA1B2}, 1000},
      {"IPv4 client seen by a dual-stack listener", {mapped, 8080, mapped, 0xA1B2}, 1000},
      {"IPv6 client", {v6, 8080, v6, 50000}, 1001},
      {"IPv6 socket speaking IPv4", {v4, 8080, v4, 50001}, 1002},
      {"::1 is not 127.0.0.1", {v4, 8080, v4, 50000}, std::nullopt},
      {"another listening port", {v4, 8081, v4, 0xA1B2}, std::nullopt},
      {"no such client", {v4, 8080, v4, 1234}, std::nullopt},
      {"a closed client's time-wait line names no owner", {v4, 8080, v4, 0xA1B3}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peerUidIn(table, c.connection), c.uid);
  }
}

// A real connection to a listener of this process: its peer is this account.
TEST(PeerAccount, AConnectionFromThisProcessIsThisUser) {
  for (const QHostAddress& address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
    SCOPED_TRACE(address.toString().toStdString());
    QTcpServer server;
    if (!server.listen(address, 0)) {
      // A machine may lack IPv6, so only that address is allowed to fail.
      EXPECT_TRUE(address.protocol() == QAbstractSocket::IPv6Protocol) << "IPv4 loopback must be there";
      continue;
    }
    QTcpSocket client;
    client.connectToHost(address, server.serverPort());
    // The kernel completes the handshake without the listener's help, so a single thread can wait
    // for the two ends in turn.
    ASSERT_TRUE(server.waitForNewConnection(3000));
    QTcpSocket* accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(client.waitForConnected(3000));
    const TcpConnectionEnds ends = TcpConnectionEnds::of(*accepted);
    EXPECT_EQ(tcpPeerUid(ends), ::geteuid());
    EXPECT_TRUE(tcpPeerIsThisUser(ends));
  }
}

TEST(PeerAccount, AConnectionFromAnotherAccountIsNot) {
  if (const QString why = test::otherAccountUnavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // The connection is made on a second thread because this one is busy waiting for it. The shell
  // opens descriptor 3 to the port and then sleeps, which keeps the socket open, and so owned,
  // while its uid is looked up.
  std::thread intruder([port = server.serverPort()] {
    test::runAsOtherAccount(QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/$PORT && sleep 2"),
                            {{"PORT", QByteArray::number(port)}});
  });
  const bool connected = server.waitForNewConnection(10000);
  QTcpSocket* accepted = connected ? server.nextPendingConnection() : nullptr;
  std::optional<uint> uid;
  // Starts as true so that the last check cannot pass unless the lookup really ran.
  bool thisUser = true;
  if (accepted) {
    uid = tcpPeerUid(TcpConnectionEnds::of(*accepted));
    thisUser = tcpPeerIsThisUser(TcpConnectionEnds::of(*accepted));
    accepted->abort();
  }
  // Joined before the first assertion that could leave the test, since destroying a thread that is
  // still joinable ends the process. For the same reason the results above are only stored.
  intruder.join();
  ASSERT_TRUE(connected);
  EXPECT_EQ(uid, test::kOtherAccountUid);
  EXPECT_FALSE(thisUser);
}

}  // namespace
}  // namespace korvel
