// The listener's own answers to a Bridge client, byte for byte: the refusal with its messages
// (at most 16, texts cut whole at 1024 units) and the redirect (a text too long is refused).
#include <gtest/gtest.h>

#include "platform/extensions/hqruxsam/bridge_answer.h"

namespace hq::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BridgeAnswer, RefusalCarriesTheStatusAndEachMessage) {
  Bytes answer = bridgeRefusal(0x80bfc32d, {{0x80bfc32c, 4, u"w\u00e9"}, {0, 2, u""}});
  EXPECT_EQ(answer, (Bytes{0x15, 0x80, 0xbf, 0xc3, 0x2d, 2,                     //
                           0x80, 0xbf, 0xc3, 0x2c, 4, 0, 2, 0x00, 'w', 0x00, 0xe9,  //
                           0, 0, 0, 0, 2, 0, 0}));
}

TEST(BridgeAnswer, RefusalWithoutMessages) {
  EXPECT_EQ(bridgeRefusal(0x803fe05d, {}), (Bytes{0x15, 0x80, 0x3f, 0xe0, 0x5d, 0}));
}

TEST(BridgeAnswer, RefusalKeepsTheFirstSixteenMessages) {
  std::vector<BridgeMessage> messages;
  for (uint32_t i = 0; i < 20; ++i) messages.push_back({i, 4, u""});
  Bytes answer = bridgeRefusal(1, messages);
  ASSERT_EQ(answer.size(), 6u + 16 * 7);
  EXPECT_EQ(answer[5], 16);
  EXPECT_EQ(answer[6 + 15 * 7 + 3], 15);  // the last message kept is the sixteenth
}

TEST(BridgeAnswer, RefusalTextIsCutWithoutSplittingAPair) {
  std::u16string text(1023, u'a');
  text += u"\U0001F600";  // its high surrogate is unit 1024
  Bytes answer = bridgeRefusal(1, {{0, 4, text}});
  EXPECT_EQ(answer[11], 1023 >> 8);
  EXPECT_EQ(answer[12], 1023 & 0xff);
  EXPECT_EQ(answer.size(), 13u + 2 * 1023);
}

TEST(BridgeAnswer, RedirectCarriesPortAndTexts) {
  Bytes answer;
  ASSERT_EQ(bridgeRedirect(u"A1", u"h", 5015, u"", u"k", &answer), HQ_OK);
  EXPECT_EQ(answer, (Bytes{0x07, 0, 0, 0x13, 0x97,  //
                           0, 2, 0, 'A', 0, '1', 0, 1, 0, 'h', 0, 0, 0, 1, 0, 'k'}));
}

TEST(BridgeAnswer, RedirectTextOverItsBoundIsRefused) {
  Bytes answer;
  std::u16string host(kBridgeRedirectTextUnits + 1, u'h');
  EXPECT_EQ(bridgeRedirect(u"A1", host, 1, u"", u"", &answer), HQ_E_INVALID_ARG);
  EXPECT_TRUE(answer.empty());
}

}  // namespace
}  // namespace hq::test
