// The live transcription socket's client messages, one connection's worth: messages split at
// 0x1E bytes go through the protocol rules with the state a session keeps (setup first).
#include "client_message.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool setupDone = false;
  for (const QByteArray& raw : fuzz::bytes(data, size).split('\x1e')) {
    const auto message = localcloud::live::decodeClientMessage(QString::fromUtf8(raw), setupDone);
    if (message.close) {
      FUZZ_CHECK(!message.close->reason.isEmpty() && !message.setup && !message.audio);
      FUZZ_CHECK(message.close->code != QWebSocketProtocol::CloseCodeAbnormalDisconnection);  // never sent
      break;  // the socket closes
    }
    FUZZ_CHECK(!message.setup || !setupDone);
    if (message.audio) FUZZ_CHECK(setupDone && message.audio->size() % 2 == 0);
    if (message.setup) setupDone = true;
  }
  return 0;
}
