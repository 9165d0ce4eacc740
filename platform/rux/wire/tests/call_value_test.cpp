/*
 * Checks the encoding of single call values and of value lists, in both directions. One table of
 * values with their exact bytes drives two tests: writing and reading back, and refusing each
 * shortened form. Two further tables hold bytes the reader must refuse and values the writer must
 * refuse, each with the status expected. The last test covers the limit on the length of a list.
 */
#include "platform/rux/wire/call_value.h"

#include <gtest/gtest.h>

#include "platform/rux/wire/tests/wire_test_values.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq::wire {
namespace {

using testing::bytesOf;
using testing::texts;
using testing::uuidOf;
using testing::value;

// The 16 bytes are appended as they are stored, so a UUID is expected on the wire without any byte
// swapping.
std::vector<uint8_t> withUuid(std::vector<uint8_t> head, const RuxUuid& uuid) {
  head.insert(head.end(), uuid.bytes, uuid.bytes + 16);
  return head;
}

struct RoundTrip {
  const char* name;
  // The side is part of the case because it changes the bytes: a RUX_ARG_STRING_OUT is the single
  // byte 26 in a call, but the same kind carries a whole text in a reply.
  ValueSide side;
  CallValue value;
  std::vector<uint8_t> bytes;  // exactly as docs/protocols.md writes them
};

// Each encoding begins with a kind byte, and numbers are little-endian, so -2 becomes FE FF FF FF.
// A text has a 4-byte length in UTF-16 units, not characters: the emoji is one character but two
// units, D83D and DE00, written 3D D8 00 DE. Length 0 is an empty text and FF FF FF FF a null one.
std::vector<RoundTrip> roundTrips() {
  const RuxUuid id = uuidOf(0x40);
  // An array is its kind, an element kind, a 4-byte count and the elements. A null array has
  // element kind 0 and the count FF FF FF FF, while an empty one keeps its element kind. The count
  // of a logging configuration is in pairs, so 2 is followed by four texts. A reference is its
  // kind, an origin byte, a 4-byte export number and a UUID, 22 bytes in all; the null one has
  // zeros after its kind.
  return {
      {"bool", ValueSide::kCall, value(RUX_ARG_BOOL, true), bytesOf({2, 1})},
      {"i32", ValueSide::kCall, value(RUX_ARG_I32, int32_t(-2)),
       bytesOf({6, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"i64", ValueSide::kCall, value(RUX_ARG_I64, int64_t(0x0102030405060708)),
       bytesOf({33, 8, 7, 6, 5, 4, 3, 2, 1})},
      {"uuid", ValueSide::kCall, value(RUX_ARG_UUID, id), withUuid(bytesOf({13}), id)},
      {"string", ValueSide::kCall, value(RUX_ARG_STRING, std::optional<std::u16string>(u"H\u00e9")),
       bytesOf({10, 2, 0, 0, 0, 0x48, 0, 0xE9, 0})},
      {"empty string", ValueSide::kCall, value(RUX_ARG_STRING, std::optional<std::u16string>(u"")),
       bytesOf({10, 0, 0, 0, 0})},
      {"null string", ValueSide::kCall, value(RUX_ARG_STRING, std::optional<std::u16string>()),
       bytesOf({10, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"string array", ValueSide::kCall, value(RUX_ARG_ARRAY, texts({u"a", u""})),
       bytesOf({11, 10, 2, 0, 0, 0, 1, 0, 0, 0, 0x61, 0, 0, 0, 0, 0})},
      {"uuid array", ValueSide::kCall,
       value(RUX_ARG_ARRAY, std::optional<WireElements>(std::vector<RuxUuid>{id})),
       withUuid(bytesOf({11, 18, 1, 0, 0, 0}), id)},
      {"date-time array", ValueSide::kCall,
       value(RUX_ARG_ARRAY, std::optional<WireElements>(std::vector<double>{1.5})),
       bytesOf({11, 19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      {"32-bit integer array", ValueSide::kCall,
       value(RUX_ARG_ARRAY, std::optional<WireElements>(std::vector<int32_t>{-2, 5})),
       bytesOf({11, 9, 2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0})},
      {"32-bit integer out", ValueSide::kReply,
       value(RUX_ARG_ARRAY_OUT, std::optional<WireElements>(std::vector<int32_t>{})),
       bytesOf({27, 9, 0, 0, 0, 0})},
      {"logging configuration array", ValueSide::kCall,
       value(RUX_ARG_ARRAY, std::optional<WireElements>(
                                std::vector<LogConfigPair>{{u"A.b", u"DEBUG"}, {u"C", u""}})),
       bytesOf({11, 4, 2, 0, 0, 0, 3, 0, 0, 0, 'A', 0, '.', 0, 'b', 0, 5, 0, 0, 0, 'D', 0, 'E', 0,
                'B', 0, 'U', 0, 'G', 0, 1, 0, 0, 0, 'C', 0, 0, 0, 0, 0})},
      {"logging configuration out", ValueSide::kReply,
       value(RUX_ARG_ARRAY_OUT,
             std::optional<WireElements>(std::vector<LogConfigPair>{{u"x", u"OFF"}})),
       bytesOf({27, 4, 1, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 3, 0, 0, 0, 'O', 0, 'F', 0, 'F', 0})},
      {"empty array", ValueSide::kCall, value(RUX_ARG_ARRAY, texts({})),
       bytesOf({11, 10, 0, 0, 0, 0})},
      {"null array", ValueSide::kCall, value(RUX_ARG_ARRAY, std::optional<WireElements>()),
       bytesOf({11, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"reference", ValueSide::kCall, value(RUX_ARG_INTERFACE, WireRef{0, 7, id}),
       withUuid(bytesOf({16, 0, 7, 0, 0, 0}), id)},
      {"null reference", ValueSide::kCall, value(RUX_ARG_INTERFACE, WireRef{}),
       withUuid(bytesOf({16, 0, 0, 0, 0, 0}), RuxUuid{})},
      {"declared output", ValueSide::kCall, value(RUX_ARG_STRING_OUT, std::monostate{}),
       bytesOf({26})},
      {"bool out", ValueSide::kReply, value(RUX_ARG_BOOL_OUT, false), bytesOf({18, 0})},
      {"i32 out", ValueSide::kReply, value(RUX_ARG_I32_OUT, int32_t(0x11223344)),
       bytesOf({22, 0x44, 0x33, 0x22, 0x11})},
      {"double out", ValueSide::kReply, value(RUX_ARG_DOUBLE_OUT, 2.0),
       bytesOf({25, 0, 0, 0, 0, 0, 0, 0, 0x40})},
      {"string out", ValueSide::kReply,
       value(RUX_ARG_STRING_OUT, std::optional<std::u16string>(u"\U0001F600")),
       bytesOf({26, 2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE})},
      {"array out", ValueSide::kReply, value(RUX_ARG_ARRAY_OUT, texts({u"xy"})),
       bytesOf({27, 10, 1, 0, 0, 0, 2, 0, 0, 0, 0x78, 0, 0x79, 0})},
      {"uuid out", ValueSide::kReply, value(RUX_ARG_UUID_OUT, id), withUuid(bytesOf({29}), id)},
      {"reference handed back", ValueSide::kReply,
       value(RUX_ARG_INTERFACE_OUT, WireRef{kRefReceiverExport, 0x01020304, id}),
       withUuid(bytesOf({32, 1, 4, 3, 2, 1}), id)},
  };
}

TEST(CallValue, EncodesByteExactAndDecodesBack) {
  for (const RoundTrip& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    ByteWriter out(&bytes);
    // An ASSERT leaves the whole test, so the rows after a failing one are not run.
    ASSERT_EQ(writeValue(out, c.value, c.side), HQ_OK);
    EXPECT_EQ(bytes, c.bytes);

    ByteReader in(bytes.data(), bytes.size());
    CallValue back;
    ASSERT_EQ(readValue(in, c.side, &back), HQ_OK);
    // Nothing may be left over: a value is followed directly by the next one in a list, so a
    // reader that stopped early would put the rest out of step.
    EXPECT_EQ(in.left(), 0u);
    EXPECT_EQ(back.kind, c.value.kind);
    // The texts and arrays are optionals, so this comparison also tells a null from an empty one.
    EXPECT_TRUE(back.data == c.value.data);
  }
}

TEST(CallValue, EveryCutShortValueIsRefusedAsTruncated) {
  for (const RoundTrip& c : roundTrips()) {
    // The cuts run from no bytes at all to one byte short; the 5-byte i32 is tried with 0 to 4
    // bytes.
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      // The reader gets the full buffer but a shorter length. If it ignored the length it would
      // find the real bytes, succeed, and fail the expectation.
      ByteReader in(c.bytes.data(), cut);
      CallValue back;
      EXPECT_EQ(readValue(in, c.side, &back), HQ_E_RUX_BAD_FRAME);
    }
  }
}

struct Hostile {
  const char* name;
  ValueSide side;
  std::vector<uint8_t> bytes;
  // The exact status matters, since it shows which check fired: a kind, a count, or bytes that do
  // not fit the frame.
  Status expected;
};

// In the table's numbering an output kind is its input kind plus 16, such as 2 and 18 for a
// boolean. Kind 9 is thus the input twin of the double output 25, and 49 the output twin of the
// i64 input 33; neither exists.
TEST(CallValue, RefusesHostileInput) {
  // The two count rows sit on either side of the limit. 01 00 10 00 is 1,048,577 and fails as a
  // count; 00 00 10 00 is 1,048,576, passes that check and fails because no elements follow. A
  // length of 2^31 units would double to 0 bytes in 32-bit arithmetic, so it must not slip through
  // as an empty text. In the row of promised strings, 8 bytes hold two empty texts where three are
  // announced.
  const Hostile cases[] = {
      {"unknown kind", ValueSide::kCall, bytesOf({7, 0, 0, 0, 0}), HQ_E_RUX_VALUE_KIND},
      {"double is no input", ValueSide::kCall, bytesOf({9, 0, 0, 0, 0, 0, 0, 0, 0}),
       HQ_E_RUX_VALUE_KIND},
      {"i64 has no output", ValueSide::kReply, bytesOf({49, 0, 0, 0, 0, 0, 0, 0, 0}),
       HQ_E_RUX_VALUE_KIND},
      {"input in a reply", ValueSide::kReply, bytesOf({6, 1, 0, 0, 0}), HQ_E_RUX_VALUE_KIND},
      {"boolean 2", ValueSide::kCall, bytesOf({2, 2}), HQ_E_RUX_VALUE_KIND},
      {"text past the end", ValueSide::kCall, bytesOf({10, 5, 0, 0, 0, 0x41, 0}),
       HQ_E_RUX_BAD_FRAME},
      {"text of 2^31 units", ValueSide::kCall, bytesOf({10, 0, 0, 0, 0x80}), HQ_E_RUX_BAD_FRAME},
      {"nested array", ValueSide::kCall, bytesOf({11, 11, 1, 0, 0, 0, 10, 0, 0, 0, 0}),
       HQ_E_RUX_VALUE_KIND},
      {"null logger name", ValueSide::kCall,
       bytesOf({11, 4, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), HQ_E_RUX_BAD_FRAME},
      {"null level", ValueSide::kCall,
       bytesOf({11, 4, 1, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0xFF, 0xFF, 0xFF, 0xFF}),
       HQ_E_RUX_BAD_FRAME},
      {"pairs promised beyond the body", ValueSide::kCall,
       bytesOf({11, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), HQ_E_RUX_BAD_FRAME},
      {"unknown element kind", ValueSide::kCall, bytesOf({11, 99, 0, 0, 0, 0}),
       HQ_E_RUX_VALUE_KIND},
      {"count beyond the bound", ValueSide::kCall, bytesOf({11, 18, 1, 0, 0x10, 0}),
       HQ_E_RUX_COUNT},
      {"count at the bound, no elements", ValueSide::kCall, bytesOf({11, 18, 0, 0, 0x10, 0}),
       HQ_E_RUX_BAD_FRAME},
      {"strings promised beyond the body", ValueSide::kCall,
       bytesOf({11, 10, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), HQ_E_RUX_BAD_FRAME},
      {"null text inside an array", ValueSide::kCall,
       bytesOf({11, 10, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), HQ_E_RUX_BAD_FRAME},
      {"null array naming a kind", ValueSide::kCall, bytesOf({11, 10, 0xFF, 0xFF, 0xFF, 0xFF}),
       HQ_E_RUX_VALUE_KIND},
      {"element kind 0 with a count", ValueSide::kCall, bytesOf({11, 0, 0, 0, 0, 0}),
       HQ_E_RUX_VALUE_KIND},
      {"origin 2", ValueSide::kCall, withUuid(bytesOf({16, 2, 1, 0, 0, 0}), uuidOf(1)),
       HQ_E_RUX_VALUE_KIND},
      {"null reference with an interface", ValueSide::kCall,
       withUuid(bytesOf({16, 0, 0, 0, 0, 0}), uuidOf(1)), HQ_E_RUX_VALUE_KIND},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader in(c.bytes.data(), c.bytes.size());
    CallValue back;
    // Only the status is compared; what a refused read leaves in the value is not fixed here.
    EXPECT_EQ(readValue(in, c.side, &back), c.expected);
  }
}

TEST(CallValue, WritesNothingThatItsReaderWouldRefuse) {
  struct Case {
    const char* name;
    ValueSide side;
    CallValue value;
    Status expected;
  };
  // A kind and its data are set independently in a CallValue, so mismatches such as an I32 holding
  // a bool can be built. The two output rows are mirror images: a call must not carry the value,
  // and a reply must.
  const Case cases[] = {
      {"value of another kind", ValueSide::kCall, value(RUX_ARG_I32, true), HQ_E_RUX_VALUE_KIND},
      {"output with a value in a call", ValueSide::kCall, value(RUX_ARG_I32_OUT, int32_t(1)),
       HQ_E_RUX_VALUE_KIND},
      {"output without a value in a reply", ValueSide::kReply,
       value(RUX_ARG_I32_OUT, std::monostate{}), HQ_E_RUX_VALUE_KIND},
      {"input in a reply", ValueSide::kReply, value(RUX_ARG_I32, int32_t(1)), HQ_E_RUX_VALUE_KIND},
      {"unknown kind", ValueSide::kCall, value(7, int32_t(1)), HQ_E_RUX_VALUE_KIND},
      {"origin 5", ValueSide::kCall, value(RUX_ARG_INTERFACE, WireRef{5, 1, {}}),
       HQ_E_RUX_VALUE_KIND},
      {"array beyond the bound", ValueSide::kCall,
       value(RUX_ARG_ARRAY, std::optional<WireElements>(
                                std::vector<double>(kMaxArrayElements + 1, 0.0))),
       HQ_E_RUX_COUNT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    ByteWriter out(&bytes);
    EXPECT_EQ(writeValue(out, c.value, c.side), c.expected);
    // The buffer is new for each row, so this shows that a refused value leaves not even its kind
    // byte behind.
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(CallValue, ListsAreBoundedBeforeAnyValueIsRead) {
  // One value more than the limit, each of them valid, so only the length of the list can cause
  // the refusal.
  std::vector<CallValue> values(kMaxValues + 1, value(RUX_ARG_BOOL, true));
  std::vector<uint8_t> bytes;
  ByteWriter out(&bytes);
  EXPECT_EQ(writeValues(out, values, ValueSide::kCall), HQ_E_RUX_COUNT);
  EXPECT_TRUE(bytes.empty());

  // Two bytes for each promised value, the size of an encoded boolean, so the refusal cannot be
  // put down to a body too short for the count.
  bytes.assign(2 * (kMaxValues + 1), 0);
  ByteReader in(bytes.data(), bytes.size());
  std::vector<CallValue> back;
  EXPECT_EQ(readValues(in, kMaxValues + 1, ValueSide::kCall, &back), HQ_E_RUX_COUNT);
  // The reader has not moved, which shows that the count was refused before the first value was
  // touched.
  EXPECT_EQ(in.left(), bytes.size());
}

}  // namespace
}  // namespace hq::wire
