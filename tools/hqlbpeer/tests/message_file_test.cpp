/*
 * Checks how message bytes are decoded in both encodings, and that failures leave an error text.
 */
#include "tools/hqlbpeer/message_file.h"

#include <gtest/gtest.h>

namespace hqlbpeer {
namespace {

TEST(HqlbpeerMessage, Utf8OrUtf16AfterItsMarkIsSentAsItIs) {
  std::u16string message;
  std::string error;
  ASSERT_TRUE(decodeMessage("<Server><Opcode>6</Opcode></Server>\n", &message, &error));
  EXPECT_EQ(message, u"<Server><Opcode>6</Opcode></Server>\n");
  // The length is given because the literal holds zero bytes, which would end a plain C string:
  // two for the mark, then three units of two.
  ASSERT_TRUE(decodeMessage(std::string("\xff\xfe<\0S\0\xe9\0", 8), &message, &error));
  EXPECT_EQ(message, u"<S\u00e9");
  ASSERT_TRUE(decodeMessage("caf\xc3", &message, &error));  // cut UTF-8 goes as U+FFFD
  EXPECT_EQ(message, u"caf\ufffd");
  // The mark and half a unit.
  EXPECT_FALSE(decodeMessage(std::string("\xff\xfe<", 3), &message, &error));
  EXPECT_FALSE(error.empty());
}

TEST(HqlbpeerMessage, AFileThatCannotBeReadSaysSo) {
  std::u16string message;
  std::string error;
  EXPECT_FALSE(readMessageFile("/nonexistent/hqlbpeer-message", &message, &error));
  EXPECT_NE(error.find("/nonexistent/hqlbpeer-message"), std::string::npos);
}

}  // namespace
}  // namespace hqlbpeer
