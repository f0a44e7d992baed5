// The local services' HTTP request reading, as a connection does it: heads and bodies one
// after another on one keep-alive connection (any bytes, any splits), the Host check, and the
// hand-over of WebSocket upgrades.
#include <QHostAddress>

#include "fuzz_support.h"
#include "server/http_server.h"

using localcloud::RequestHead;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray received = fuzz::bytes(data, size);
  for (int requests = 0; requests < 16; ++requests) {
    const RequestHead head = localcloud::parseRequestHead(received);
    if (head.state != RequestHead::State::Complete) {
      FUZZ_CHECK(head.state != RequestHead::State::TooLarge || received.size() > localcloud::HttpServer::kMaxHeadBytes);
      break;
    }
    const localcloud::HttpRequest& request = head.request;
    FUZZ_CHECK(head.length >= 4 && head.length <= received.size() &&
               head.length <= localcloud::HttpServer::kMaxHeadBytes + 4);
    for (auto it = request.headers.begin(); it != request.headers.end(); ++it) {
      FUZZ_CHECK(it.key() == it.key().toLower() && !it.key().isEmpty());
    }
    (void)request.bearerToken();
    const QByteArray host = request.header("host");
    const bool named = localcloud::hostNamesServer(host, 41009, QHostAddress(QHostAddress::LocalHost));
    (void)localcloud::hostNamesServer(host, 80, QHostAddress(QHostAddress::AnyIPv6));
    if (named) FUZZ_CHECK(host.toLower().contains("41009"), QString::fromLatin1(host));
    if (request.header("upgrade").toLower() == "websocket") break;  // the socket goes to the WebSocket server

    const localcloud::BodyFraming framing = localcloud::bodyFraming(request, head.http10);
    if (framing.refusal) {
      FUZZ_CHECK(framing.refusal >= 400 && !framing.message.isEmpty());
      break;  // answered and closed
    }
    FUZZ_CHECK(framing.length >= 0 && framing.length <= localcloud::HttpServer::kMaxBodyBytes);
    if (received.size() < head.length + framing.length) break;  // waits for the rest
    const QByteArray body = received.mid(head.length, framing.length);
    FUZZ_CHECK(body.size() == framing.length);
    received.remove(0, head.length + framing.length);
    if (!framing.keepAlive) break;
  }
  return 0;
}
