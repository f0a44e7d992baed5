// Reading the proxy body: the two shapes of `parts` and the optional members.
#include <gtest/gtest.h>

#include "proxy/proxy_request.h"

namespace localcloud::proxy {
namespace {

TEST(ProxyRequest, ReadsContentObjectsForStreamsAndBarePartsForJsonOps) {
  auto chat = parseProxyRequest(R"({"op":"research","parts":[
      {"role":"user","parts":[{"text":"a"},{"inlineData":{"data":"aGk=","mimeType":"image/png"}}]},
      {"role":"model","parts":[{"text":"b"}]},{"role":"user","parts":[{"text":"c"},{"text":"d"}]}],
      "systemInstruction":"sys"})");
  ASSERT_TRUE(chat) << chat.error().toStdString();
  EXPECT_EQ(chat->op, ProxyOp::Research);
  EXPECT_TRUE(isStreamingOp(chat->op));
  ASSERT_EQ(chat->turns.size(), 3u);
  // The only image is the second part of the first turn.
  EXPECT_EQ(chat->imageCount(), 1);
  EXPECT_EQ(chat->turns[0].parts[1].imageBase64, "aGk=");
  // Only the last user turn counts: its texts "c" and "d" are joined by a blank line, and the "a"
  // of the first user turn stays out.
  EXPECT_EQ(chat->lastUserText(), "c\n\nd");
  EXPECT_EQ(chat->systemInstruction, "sys");
  EXPECT_FALSE(chat->sessionId.has_value());

  // Here `parts` holds bare parts with no role around them, so the parser wraps them into one turn
  // and gives it the role "user".
  auto summary = parseProxyRequest(R"({"op":"summary","parts":[{"text":"items"}],"sessionId":""})");
  ASSERT_TRUE(summary) << summary.error().toStdString();
  EXPECT_FALSE(isStreamingOp(summary->op));
  ASSERT_EQ(summary->turns.size(), 1u);
  EXPECT_EQ(summary->turns[0].role, "user");
  EXPECT_EQ(summary->lastUserText(), "items");
  // A sessionId in the body is kept as given, while the first body has none and yields no value.
  EXPECT_EQ(summary->sessionId, QString(""));
  EXPECT_TRUE(summary->systemInstruction.isEmpty());
}

}  // namespace
}  // namespace localcloud::proxy
