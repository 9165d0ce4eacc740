/*
 * Checks the request writer from two sides. The first test compares whole requests byte for byte,
 * in both framings and both byte orders, so a shifted position, a wrong length or a swapped number
 * shows up. The second tries field lengths around their limits, an embedded U+0000 and the
 * one-byte tail length of old requests, and looks for the matching error text.
 */
#include "tools/bridge_client/bridge_request_writer.h"

#include <gtest/gtest.h>

#include "tools/bridge_client/tests/packet_bytes.h"

namespace bridgeclient {
namespace {

// An old request's fixed packet with the given bytes 29, 31 and 32.
Bytes oldPacket(uint8_t major, uint8_t minor, uint8_t noRedirect, uint8_t hostForm,
                uint8_t tail) {
  // Everything not set below stays zero, so the comparison also fails if the writer puts a value
  // anywhere else in the packet.
  Bytes packet(33, 0);
  Bytes head{0xB7, 'H', 'Q', 'B', major, minor};
  std::copy(head.begin(), head.end(), packet.begin());
  packet[29] = noRedirect, packet[31] = hostForm, packet[32] = tail;
  return packet;
}

// In memory order, the first three fields are little-endian: they read 0x00112233, 0x4455 and
// 0x6677. A big-endian request therefore starts the identifier with 00 11 22 33 44 55 66 77, while
// the last eight bytes stay as they are.
const std::array<uint8_t, 16> kClassId{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST(BridgeRequestWriter, RequestsAreWrittenByteForByte) {
  RequestFields none;
  RequestFields named;
  named.serverName = u"ws";
  // These fields take 5 + 5 + 19 + 7 + 7 + 7 + 5 = 55 bytes; with the four flag bytes the expected
  // body length is 59. The application name stays empty, so no tag 8 appears.
  RequestFields every;
  every.serverName = u"s";
  every.svid = u"v";
  every.classId = kClassId;
  every.login = u"al";
  every.secret = u"pw";
  every.locale = u"de";
  every.resource = u"r";
  // One character beyond U+FFFF becomes the two units D83D DE00, so the field's size is 4 bytes
  // and each unit is swapped on its own.
  RequestFields surrogates;
  surrogates.serverName = u"\U0001F600";

  struct Case {
    const char* name;
    // Filled by position: major, minor, bigEndian, noRedirect, hostForm. The version 1 case with
    // bigEndian set still expects a little-endian tail, because old requests ignore that setting.
    RequestForm form;
    const RequestFields* fields;
    Bytes expected;
  } cases[] = {
      {"v2 empty body", {}, &none, {0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 0, 0, 0, 0}},
      {"v2.3 big-endian empty", {2, 3, true}, &none, {0xB7, 'H', 'Q', 'B', 2, 3, 0, 0, 0, 0, 0, 0}},
      {"v2 no redirect, no fields",
       {2, 0, false, true},
       &none,
       {0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 4, 0, 0, 0, 0, 0x20, 0, 0}},
      {"v2 server name, little-endian",
       {},
       &named,
       {0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 11, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 'w', 0, 's', 0}},
      {"v2 server name, big-endian",
       {2, 0, true},
       &named,
       {0xB7, 'H', 'Q', 'B', 2, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 1, 0, 4, 0, 'w', 0, 's'}},
      {"v2 surrogate pair",
       {},
       &surrogates,
       {0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 11, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 0x3D, 0xD8, 0x00,
        0xDE}},
      {"v2 every field in tag order, big-endian",
       {2, 1, true},
       &every,
       concat({{0xB7, 'H', 'Q', 'B', 2, 1, 0, 0, 0, 0, 0, 59, 0, 0, 0, 0},
               {1, 0, 2, 0, 's'},
               {2, 0, 2, 0, 'v'},
               {3, 0, 16, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
               {4, 0, 4, 0, 'a', 0, 'l'},
               {5, 0, 4, 0, 'p', 0, 'w'},
               {6, 0, 4, 0, 'd', 0, 'e'},
               {7, 0, 2, 0, 'r'}})},
      {"v2 class id little-endian keeps the memory layout",
       {},
       [] {
         // Static, because the table keeps the returned pointer after the lambda has ended.
         static RequestFields only;
         only.classId = kClassId;
         return &only;
       }(),
       concat({{0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 23, 0, 0, 0, 0, 0, 0, 0, 3, 16, 0},
               Bytes(kClassId.begin(), kClassId.end())})},
      {"v1 plain", {1, 0}, &none, oldPacket(1, 0, 0, 0, 0)},
      {"v1 no redirect, host form", {1, 2, false, true, true}, &none, oldPacket(1, 2, 9, 1, 0)},
      {"v1 fields little-endian in the tail",
       {1, 0, true},
       &named,
       concat({oldPacket(1, 0, 0, 0, 1), {7, 1, 4, 0, 'w', 0, 's', 0}})},
      {"v0 is an old request too", {0, 9}, &none, oldPacket(0, 9, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    std::string error;
    ASSERT_TRUE(writeBridgeRequest(c.form, *c.fields, &out, &error)) << error;
    EXPECT_EQ(out, c.expected);
  }
}

TEST(BridgeRequestWriter, FieldsBeyondTheirBoundsAreRefused) {
  // Builds fields with a single text of the given length, picked through a member pointer, so each
  // case can fail only on that one text.
  auto with = [](std::u16string RequestFields::*text, size_t units) {
    RequestFields fields;
    fields.*text = std::u16string(units, u'x');
    return fields;
  };
  RequestFields nul;
  // The explicit length keeps all three units; without it the string would end at the NUL and hold
  // just "a".
  nul.login = std::u16string(u"a\0b", 3);
  struct Case {
    RequestFields fields;
    RequestForm form;
    const char* error;  // null: taken
  } cases[] = {
      {with(&RequestFields::serverName, 256), {}, nullptr},
      {with(&RequestFields::serverName, 257), {}, "the server name is longer than 256"},
      {with(&RequestFields::svid, 65), {}, "the SVID is longer than 64"},
      {with(&RequestFields::login, 257), {}, "the login name is longer than 256"},
      {with(&RequestFields::secret, 1024), {}, nullptr},
      {with(&RequestFields::secret, 1025), {}, "the secret is longer than 1024"},
      {with(&RequestFields::locale, 65), {}, "the locale is longer than 64"},
      {with(&RequestFields::resource, 4096), {}, nullptr},
      {with(&RequestFields::resource, 4097), {}, "the resource is longer than 4096"},
      {with(&RequestFields::application, 256), {}, nullptr},
      {with(&RequestFields::application, 257), {}, "the application name is longer than 256"},
      {nul, {}, "the login name holds U+0000"},
      // An old request's tail has a one-byte length: 3 + 2 * 126 = 255 fits, one unit more not.
      {with(&RequestFields::serverName, 126), {1, 0}, nullptr},
      {with(&RequestFields::serverName, 127), {1, 0}, "take 257 bytes, more than 255"},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string error;
    bool written = writeBridgeRequest(c.form, c.fields, &out, &error);
    if (!c.error) {
      EXPECT_TRUE(written) << error;
    } else {
      EXPECT_FALSE(written);
      // Only a part of the message has to match, so the table can leave out the unit name or the
      // beginning of the sentence.
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace bridgeclient
