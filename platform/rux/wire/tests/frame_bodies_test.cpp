/*
 * Checks the body encoders and decoders, record by record. The samples function sends one or more
 * bodies of each kind through roundTrip and keeps the bytes with a matching decoder; the first
 * test then replays them whole, shortened and lengthened. The remaining tests compare exact bytes,
 * and check that wrong kinds, counts and reserved bytes are refused with the right status. Where
 * encoding is refused, they also check that no bytes stay behind.
 */
#include "platform/rux/wire/frame_bodies.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/rux/wire/tests/wire_test_values.h"
#include "platform/rux/wire/wire_limits.h"

namespace hq::wire {
namespace {

using testing::bytesOf;
using testing::texts;
using testing::uuidOf;

using Decoder = std::function<Status(const std::vector<uint8_t>&)>;

// Encodes, decodes and encodes again: the second encoding must be the first, byte for byte.
template <typename Body, typename... Flag>
std::vector<uint8_t> roundTrip(const Body& body, Body* back, Flag... passwordAllowed) {
  std::vector<uint8_t> bytes;
  // These are EXPECTs because an ASSERT cannot be used in a function that returns a value; a
  // failure is recorded and the function goes on.
  EXPECT_EQ(encodeBody(body, &bytes), HQ_OK);
  // The pack is empty for most bodies and holds one bool for a Hello, which lands between the
  // bytes and the record as that overload wants it.
  EXPECT_EQ(decodeBody(bytes, passwordAllowed..., back), HQ_OK);
  std::vector<uint8_t> again;
  // Comparing encodings spares the records an equality operator. A field that both directions
  // dropped would go unnoticed, so the samples also compare chosen fields directly.
  EXPECT_EQ(encodeBody(*back, &again), HQ_OK);
  EXPECT_EQ(again, bytes);
  return bytes;
}

template <typename Body>
Decoder decoderOf() {
  // Each call decodes into a new record, so nothing carries over between cuts. This does not fit
  // Hello, whose decoder needs the extra flag; its samples bring their own lambdas.
  return [](const std::vector<uint8_t>& bytes) {
    Body body;
    return decodeBody(bytes, &body);
  };
}

struct Sample {
  const char* name;
  std::vector<uint8_t> bytes;
  Decoder decode;
};

// Fills a record owned by the caller, because a Hello can be neither copied nor moved.
void fillPasswordHello(Hello* hello) {
  hello->method = kHelloPassword;
  hello->clsid = uuidOf(1);
  hello->clientHost = u"client.example";
  hello->user = u"alice";
  hello->password = u"s3cret";
}

Reply exceptionReply() {
  Reply reply;
  // Without this status the encoder would leave out the exception fields set below.
  reply.status = kExceptionStatus;
  reply.outputs = {CallValue{RUX_ARG_ARRAY_OUT, texts({u"one", u"two"})},
                   CallValue{RUX_ARG_INTERFACE_OUT, WireRef{0, 3, uuidOf(0x30)}}};
  reply.errorText = u"redirected";
  reply.exceptionId = uuidOf(0x50);
  reply.exceptionCode = 0x8004700a;
  reply.exceptionText = u"host:1234";
  return reply;
}

// One encoded body of every kind, through its own round trip.
std::vector<Sample> samples() {
  std::vector<Sample> out;
  {
    Hello back, hello;
    fillPasswordHello(&hello);
    out.push_back({"hello with password", roundTrip(hello, &back, true),
                   [](const std::vector<uint8_t>& b) { Hello h; return decodeBody(b, true, &h); }});
    EXPECT_EQ(back.user, u"alice");
    EXPECT_EQ(back.password, u"s3cret");
    EXPECT_EQ(back.clientHost, u"client.example");
  }
  {
    Hello back, hello;
    // The method stays at its default and the host is empty, so the body is 4 + 16 + 4 = 24 bytes.
    // It must decode although passwords are not allowed.
    hello.clsid = uuidOf(2);
    out.push_back({"hello by the transport", roundTrip(hello, &back, false),
                   [](const std::vector<uint8_t>& b) {
                     Hello h;
                     return decodeBody(b, false, &h);
                   }});
    EXPECT_TRUE(back.clientHost.empty());
  }
  {
    Welcome back, welcome{0x1122334455667788, kMaxFrameBody, 1, uuidOf(3)};
    out.push_back({"welcome", roundTrip(welcome, &back), decoderOf<Welcome>()});
    EXPECT_EQ(back.sessionId, welcome.sessionId);
    EXPECT_EQ(back.rootIid, welcome.rootIid);
  }
  {
    Query back, query{5, uuidOf(4)};
    out.push_back({"query", roundTrip(query, &back), decoderOf<Query>()});
  }
  {
    Call back, call;
    call.exportId = 2;
    call.iid = uuidOf(5);
    call.method = 11;
    // The last argument is a declared output: it has no value, and adds one byte to the body.
    call.args = {CallValue{RUX_ARG_UUID, uuidOf(6)},
                 CallValue{RUX_ARG_INTERFACE, WireRef{0, 9, uuidOf(7)}},
                 CallValue{RUX_ARG_ARRAY_OUT, std::monostate{}}};
    out.push_back({"call", roundTrip(call, &back), decoderOf<Call>()});
    EXPECT_EQ(back.method, 11);
    // The size is tested first, so a short list fails the check instead of being indexed past its
    // end.
    EXPECT_TRUE(back.args.size() == 3u && back.args[1].data == call.args[1].data);
  }
  {
    Reply back;
    out.push_back({"reply with exception", roundTrip(exceptionReply(), &back), decoderOf<Reply>()});
    EXPECT_EQ(back.exceptionCode, 0x8004700au);
    EXPECT_EQ(back.exceptionText, std::optional<std::u16string>(u"host:1234"));
    EXPECT_EQ(back.outputs.size(), 2u);
  }
  {
    // A status other than the exception one, with no outputs and no text: the shortest reply, 12
    // bytes.
    Reply back, reply;
    reply.status = 6;
    out.push_back({"reply refused", roundTrip(reply, &back), decoderOf<Reply>()});
  }
  {
    // The largest count allowed, which shows that the upper end of the range is accepted.
    RefCount back, release{4, kMaxRefCount};
    out.push_back({"release", roundTrip(release, &back), decoderOf<RefCount>()});
  }
  {
    Advise back, advise{6, uuidOf(0x60)};
    out.push_back({"advise", roundTrip(advise, &back), decoderOf<Advise>()});
  }
  {
    Unadvise back, unadvise{0x01020304};
    out.push_back({"unadvise", roundTrip(unadvise, &back), decoderOf<Unadvise>()});
  }
  {
    Event back, event;
    event.cookie = 3;
    event.event = 5;
    // A null text stands between other values, so a reader that took a wrong number of bytes for
    // it would spoil those after it.
    event.values = {CallValue{RUX_ARG_STRING, std::optional<std::u16string>(u"logical")},
                    CallValue{RUX_ARG_STRING, std::optional<std::u16string>()},
                    CallValue{RUX_ARG_ARRAY, texts({u"line 1", u"line 2"})},
                    CallValue{RUX_ARG_UUID, uuidOf(0x70)}};
    out.push_back({"event", roundTrip(event, &back), decoderOf<Event>()});
    EXPECT_EQ(back.event, 5);
    EXPECT_TRUE(back.values.size() == 4u && back.values[2].data == event.values[2].data);
  }
  {
    Event back, event{9, 3, {}};
    out.push_back({"event without values", roundTrip(event, &back), decoderOf<Event>()});
  }
  {
    Goodbye back, goodbye{0x803fc001};
    out.push_back({"goodbye", roundTrip(goodbye, &back), decoderOf<Goodbye>()});
  }
  {
    ErrorBody back, error{HQ_E_RUX_UNKNOWN_EXPORT, u"no such reference"};
    out.push_back({"error", roundTrip(error, &back), decoderOf<ErrorBody>()});
    EXPECT_EQ(back.status, HQ_E_RUX_UNKNOWN_EXPORT);
  }
  return out;
}

TEST(FrameBodies, EveryKindRoundTripsAndIsUsedUpExactly) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.decode(s.bytes), HQ_OK);
    // No shortened body may pass for a complete one. A password hello cut after its host has the
    // length of a transport hello, but its method still calls for two more texts, so it is
    // refused.
    for (size_t cut = 0; cut < s.bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(s.decode(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + cut)),
                HQ_E_RUX_BAD_FRAME);
    }
    std::vector<uint8_t> longer = s.bytes;
    // One spare byte is enough for a refusal, even a zero.
    longer.push_back(0);
    EXPECT_EQ(s.decode(longer), HQ_E_RUX_BAD_FRAME);
  }
}

TEST(FrameBodies, ReplyWithoutExceptionCarriesNoExceptionFields) {
  Reply reply;
  reply.status = 0;
  reply.outputs = {CallValue{RUX_ARG_BOOL_OUT, true}};
  std::vector<uint8_t> bytes;
  ASSERT_EQ(encodeBody(reply, &bytes), HQ_OK);
  // Status 0, count 1, the reserved zeros, then 18 and 1 for the true boolean, and the length of a
  // null error text. The body ends there, with no UUID, code or text of an exception.
  EXPECT_EQ(bytes, bytesOf({0, 0, 0, 0, 1, 0, 0, 0, 18, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(FrameBodies, SubscriptionBodiesAreWrittenAsTheDocumentSays) {
  std::vector<uint8_t> bytes;
  // The two low bytes of the export number differ, so a wrong byte order would show: 0x0201
  // becomes 1, 2, 0, 0.
  ASSERT_EQ(encodeBody(Advise{0x0201, uuidOf(0x10)}, &bytes), HQ_OK);
  std::vector<uint8_t> expected = bytesOf({1, 2, 0, 0});
  RuxUuid iid = uuidOf(0x10);
  expected.insert(expected.end(), iid.bytes, iid.bytes + 16);
  EXPECT_EQ(bytes, expected);

  // Encoders append, so the buffer must be emptied before the next body.
  bytes.clear();
  ASSERT_EQ(encodeBody(Unadvise{7}, &bytes), HQ_OK);
  EXPECT_EQ(bytes, bytesOf({7, 0, 0, 0}));

  bytes.clear();
  Event event{2, 5, {CallValue{RUX_ARG_STRING, std::optional<std::u16string>(u"A")},
                     CallValue{RUX_ARG_ARRAY, texts({})}}};
  ASSERT_EQ(encodeBody(event, &bytes), HQ_OK);
  EXPECT_EQ(bytes, bytesOf({2, 0, 0, 0, 5, 0, 2, 0,              // cookie, event, count
                            10, 1, 0, 0, 0, 'A', 0,              // a text of one unit
                            11, 10, 0, 0, 0, 0}));               // an empty string array
}

TEST(FrameBodies, AnEventCarriesInputsAndNoReferences) {
  struct Case {
    const char* name;
    CallValue value;
    std::vector<uint8_t> bytes;  // the value as it would stand in the body
  };
  const Case cases[] = {
      {"a declared output", CallValue{RUX_ARG_STRING_OUT, std::monostate{}}, bytesOf({26})},
      {"an output with a value", CallValue{RUX_ARG_I32_OUT, int32_t(1)}, bytesOf({22, 1, 0, 0, 0})},
      {"a reference", CallValue{RUX_ARG_INTERFACE, WireRef{0, 4, uuidOf(1)}},
       bytesOf({16, 0, 4, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(encodeBody(Event{1, 3, {c.value}}, &bytes), HQ_E_RUX_VALUE_KIND);
    EXPECT_TRUE(bytes.empty());
    // The fields are built by hand, as cookie 1, event 3 and count 1, because the encoder refuses
    // to produce such a body.
    std::vector<uint8_t> body = bytesOf({1, 0, 0, 0, 3, 0, 1, 0});
    body.insert(body.end(), c.bytes.begin(), c.bytes.end());
    Event back;
    EXPECT_EQ(decodeBody(body, &back), HQ_E_RUX_VALUE_KIND);
  }
  // The count is 65 and no values follow. A count status, not one for a short body, shows that the
  // limit is checked before the values are read.
  std::vector<uint8_t> tooMany = bytesOf({1, 0, 0, 0, 3, 0, 65, 0});
  Event back;
  EXPECT_EQ(decodeBody(tooMany, &back), HQ_E_RUX_COUNT);
}

TEST(FrameBodies, APasswordHelloIsRefusedUnreadWhereNoPasswordMayCross) {
  Hello hello, back;
  fillPasswordHello(&hello);
  std::vector<uint8_t> bytes;
  // The encoder takes no flag and writes the password regardless; whether it may cross is decided
  // in the decoder.
  ASSERT_EQ(encodeBody(hello, &bytes), HQ_OK);
  EXPECT_EQ(decodeBody(bytes, false, &back), HQ_E_RUX_CLEAR_PASSWORD);
  // The bytes do hold both texts, so empty fields show that decoding stopped before them.
  EXPECT_TRUE(back.user.empty());
  EXPECT_TRUE(back.password.empty());
}

TEST(FrameBodies, RefusesWrongKindsAndCounts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Decoder decode;
    Status expected;
  };
  std::vector<uint8_t> call = bytesOf({1, 0, 0, 0});
  // The 4 bytes of the export number grow to 20, which adds a UUID of 16 zeros.
  call.resize(20, 0);
  for (int byte : {0, 0, 65, 0}) call.push_back(uint8_t(byte));  // method 0, 65 arguments
  // Each row is wrong in one chosen way. Hello method 2 has nothing after it, so the kind status
  // shows that the method is judged before more is read. The count 01 00 01 00 is 65,537, beyond
  // the release limit. The reply with reserved bytes is otherwise complete.
  const Case cases[] = {
      {"hello method 2", bytesOf({2, 0, 0, 0}),
       [](const std::vector<uint8_t>& b) {
         Hello h;
         return decodeBody(b, true, &h);
       },
       HQ_E_RUX_VALUE_KIND},
      {"release of 0", bytesOf({1, 0, 0, 0, 0, 0, 0, 0}), decoderOf<RefCount>(), HQ_E_RUX_COUNT},
      {"release beyond the bound", bytesOf({1, 0, 0, 0, 1, 0, 1, 0}), decoderOf<RefCount>(),
       HQ_E_RUX_COUNT},
      {"call with 65 arguments", call, decoderOf<Call>(), HQ_E_RUX_COUNT},
      {"reply with an input",
       bytesOf({0, 0, 0, 0, 1, 0, 0, 0, 6, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), decoderOf<Reply>(),
       HQ_E_RUX_VALUE_KIND},
      {"reply reserved bytes", bytesOf({0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
       decoderOf<Reply>(), HQ_E_RUX_BAD_FRAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.decode(c.bytes), c.expected);
  }

  // The three refused encodings share this buffer, so one check at the end covers them together.
  std::vector<uint8_t> bytes;
  EXPECT_EQ(encodeBody(RefCount{1, 0}, &bytes), HQ_E_RUX_COUNT);
  Call tooMany;
  tooMany.args.assign(kMaxValues + 1, CallValue{RUX_ARG_BOOL, true});
  EXPECT_EQ(encodeBody(tooMany, &bytes), HQ_E_RUX_COUNT);
  Reply withInput;
  withInput.outputs = {CallValue{RUX_ARG_I32, int32_t(1)}};
  EXPECT_EQ(encodeBody(withInput, &bytes), HQ_E_RUX_VALUE_KIND);
  EXPECT_TRUE(bytes.empty());  // the fields before refused values are taken back
}

}  // namespace
}  // namespace hq::wire
