/*
 * Checks the mapping between message descriptors and broker properties in both directions, with no
 * broker taking part. mapPut reads a descriptor and put options into properties and reports a
 * completion code and reason; mapGet fills a descriptor from properties. mapPut also writes ids
 * back into the descriptor it is given, so the tests compare the properties with the descriptor as
 * it stands after the call. The round trip hands the properties of a put straight to mapGet.
 */
#include "platform/mqi/message_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/mqi/fixed_text.h"

namespace hq::mqi {
namespace {

TEST(MessageMapping, StopMessageOfThePollingAlgorithm) {
  // The stop message a queue poller puts: application message type, priority 9, an expiry.
  MQMD md = {MQMD_DEFAULT};
  MQPMO pmo = {MQPMO_DEFAULT};
  md.MsgType = 999999998;
  md.Priority = 9;
  // Expiry counts tenths of a second while the property is milliseconds in decimal text, so 310 *
  // 100 gives "31000".
  md.Expiry = 310;
  pmo.Options = MQPMO_DEFAULT_CONTEXT;
  BrokerProperties p;
  CallOutcome outcome = mapPut(&md, pmo, &p);
  EXPECT_TRUE(outcome.ok()) << outcome.why;
  EXPECT_EQ(p.type, "999999998");
  EXPECT_EQ(p.priority, 9);
  EXPECT_EQ(p.expiration, "31000");
  EXPECT_EQ(p.deliveryMode, 2) << "the default persistence of a queue is persistent";
  EXPECT_FALSE(isNoneId(md.MsgId)) << "a put makes a message id and hands it back";
  EXPECT_EQ(p.messageId, idToText(md.MsgId));
  // An id is 24 bytes and each byte becomes two hex digits, hence 48 characters.
  EXPECT_EQ(p.messageId.size(), 48u);
  // Fields left at their defaults become empty properties, not 48 zeros or a run of padding.
  EXPECT_TRUE(p.correlationId.empty());
  EXPECT_TRUE(p.replyTo.empty());
}

TEST(MessageMapping, PutDescriptorsAndWhatTheyBecome) {
  // The last three columns are compared only when the put does not fail; in the failing rows they
  // merely fill the initializer.
  struct Case {
    const char* name;
    void (*set)(MQMD&, MQPMO&);
    MQLONG compCode;
    MQLONG reason;
    uint8_t priority;
    uint8_t deliveryMode;
    const char* expiration;
  };
  // A warning still maps the message: priority 12 is lowered to 9 and reported. The largest
  // expiry, 2147483647 * 100 = 214748364700, does not fit in 32 bits, so the product needs a wider
  // type.
  const Case cases[] = {
      {"defaults", [](MQMD&, MQPMO&) {}, MQCC_OK, MQRC_NONE, 0, 2, ""},
      {"not persistent", [](MQMD& m, MQPMO&) { m.Persistence = MQPER_NOT_PERSISTENT; }, MQCC_OK,
       MQRC_NONE, 0, 1, ""},
      {"persistent", [](MQMD& m, MQPMO&) { m.Persistence = MQPER_PERSISTENT; }, MQCC_OK, MQRC_NONE,
       0, 2, ""},
      {"bad persistence", [](MQMD& m, MQPMO&) { m.Persistence = 3; }, MQCC_FAILED,
       MQRC_PERSISTENCE_ERROR, 0, 0, ""},
      {"priority 4", [](MQMD& m, MQPMO&) { m.Priority = 4; }, MQCC_OK, MQRC_NONE, 4, 2, ""},
      {"priority above 9", [](MQMD& m, MQPMO&) { m.Priority = 12; }, MQCC_WARNING,
       MQRC_PRIORITY_EXCEEDS_MAXIMUM, 9, 2, ""},
      {"priority -2", [](MQMD& m, MQPMO&) { m.Priority = -2; }, MQCC_FAILED, MQRC_PRIORITY_ERROR, 0,
       0, ""},
      {"expiry 1", [](MQMD& m, MQPMO&) { m.Expiry = 1; }, MQCC_OK, MQRC_NONE, 0, 2, "100"},
      {"expiry 0", [](MQMD& m, MQPMO&) { m.Expiry = 0; }, MQCC_FAILED, MQRC_EXPIRY_ERROR, 0, 0, ""},
      {"largest expiry", [](MQMD& m, MQPMO&) { m.Expiry = INT32_MAX; }, MQCC_OK, MQRC_NONE, 0, 2,
       "214748364700"},
      {"message type 0", [](MQMD& m, MQPMO&) { m.MsgType = 0; }, MQCC_FAILED, MQRC_MSG_TYPE_ERROR,
       0, 0, ""},
      {"message type 9", [](MQMD& m, MQPMO&) { m.MsgType = 9; }, MQCC_FAILED, MQRC_MSG_TYPE_ERROR,
       0, 0, ""},
      {"request", [](MQMD& m, MQPMO&) { m.MsgType = MQMT_REQUEST; }, MQCC_OK, MQRC_NONE, 0, 2, ""},
      {"no MQMD", [](MQMD& m, MQPMO&) { m.StrucId[0] = 'X'; }, MQCC_FAILED, MQRC_MD_ERROR, 0, 0,
       ""},
      {"MQMD version 3", [](MQMD& m, MQPMO&) { m.Version = 3; }, MQCC_FAILED, MQRC_MD_ERROR, 0, 0,
       ""},
      {"no MQPMO", [](MQMD&, MQPMO& o) { o.StrucId[0] = 'X'; }, MQCC_FAILED, MQRC_PMO_ERROR, 0, 0,
       ""},
      {"syncpoint", [](MQMD&, MQPMO& o) { o.Options = MQPMO_SYNCPOINT; }, MQCC_FAILED,
       MQRC_OPTIONS_ERROR, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Fresh defaults for every row, because mapPut changes the descriptor and a setter touches
    // only the field its row is about.
    MQMD md = {MQMD_DEFAULT};
    MQPMO pmo = {MQPMO_DEFAULT};
    c.set(md, pmo);
    BrokerProperties p;
    CallOutcome outcome = mapPut(&md, pmo, &p);
    EXPECT_EQ(outcome.compCode, c.compCode) << c.name;
    EXPECT_EQ(outcome.reason, c.reason) << c.name;
    if (outcome.failed()) {
      EXPECT_FALSE(outcome.why.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(p.priority, c.priority) << c.name;
    EXPECT_EQ(p.deliveryMode, c.deliveryMode) << c.name;
    EXPECT_EQ(p.expiration, c.expiration) << c.name;
  }
}

TEST(MessageMapping, IdentifiersAndReplyQueue) {
  MQMD md = {MQMD_DEFAULT};
  MQPMO pmo = {MQPMO_DEFAULT};
  // The bytes 0 to 23 all differ, so a swapped or lost byte would show in the text, which ends in
  // 17, hex for 23.
  for (size_t i = 0; i < sizeof md.MsgId; ++i) md.MsgId[i] = MQBYTE(i);
  // The field has a fixed length, so only the seven letters are copied and the default padding
  // after them ends the name.
  std::memcpy(md.ReplyToQ, "REPLIES", 7);
  BrokerProperties p;
  ASSERT_TRUE(mapPut(&md, pmo, &p).ok());
  EXPECT_EQ(p.messageId, "000102030405060708090a0b0c0d0e0f1011121314151617")
      << "a given id is kept";
  EXPECT_EQ(p.replyTo, "REPLIES");

  // The descriptor still holds the id of the first put; the two options make mapPut replace it and
  // fill the correlation id, which was unset until now.
  pmo.Options = MQPMO_NEW_MSG_ID | MQPMO_NEW_CORREL_ID;
  ASSERT_TRUE(mapPut(&md, pmo, &p).ok());
  EXPECT_NE(p.messageId, "000102030405060708090a0b0c0d0e0f1011121314151617");
  EXPECT_EQ(p.correlationId, idToText(md.CorrelId));

  MQMD got = {MQMD_DEFAULT};
  mapGet(p, &got);
  EXPECT_EQ(std::memcmp(got.MsgId, md.MsgId, sizeof md.MsgId), 0) << "ids come back as they went";
  EXPECT_EQ(std::memcmp(got.CorrelId, md.CorrelId, sizeof md.CorrelId), 0);
  EXPECT_EQ(fixedText(got.ReplyToQ), "REPLIES");
}

TEST(MessageMapping, GetDescriptorFromAnyClientsMessage) {
  // What another client (amqp-publish) sends carries few properties.
  BrokerProperties plain;
  plain.deliveryMode = 1;
  // This is not the 48 hex digits of a mapped id, so its five characters are taken as bytes and
  // the rest of the field is zero.
  plain.messageId = "job-7";
  plain.replyTo = "answers";
  MQMD md = {MQMD_DEFAULT};
  mapGet(plain, &md);
  EXPECT_EQ(md.MsgType, MQMT_DATAGRAM);
  EXPECT_EQ(md.Persistence, MQPER_NOT_PERSISTENT);
  EXPECT_EQ(md.Expiry, MQEI_UNLIMITED);
  EXPECT_EQ(md.Priority, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(md.MsgId), 5), "job-7");
  EXPECT_EQ(md.MsgId[5], 0);
  EXPECT_TRUE(isNoneId(md.CorrelId));
  EXPECT_EQ(std::string(md.ReplyToQ, 8), "answers ") << "blank-padded";
  EXPECT_EQ(md.BackoutCount, 0);

  BrokerProperties odd;
  // 50 ms is half of one expiry unit; cutting it down would give 0, so it is rounded up to 1.
  odd.expiration = "50";
  odd.type = "text";
  // One character more than the 48 a queue name field holds.
  odd.replyTo = std::string(49, 'q');
  // The property is a flag and not a count, so a redelivered message shows a backout count of 1.
  odd.redelivered = true;
  odd.priority = 7;
  // The descriptor is reused on purpose: the empty reply queue below also shows that "answers"
  // from the message before does not linger.
  mapGet(odd, &md);
  EXPECT_EQ(md.MsgType, MQMT_DATAGRAM) << "a type that is no number";
  EXPECT_EQ(md.Expiry, 1) << "under a tenth of a second still expires";
  EXPECT_EQ(fixedText(md.ReplyToQ), "") << "a reply queue no MQOD can name is left out, not cut";
  EXPECT_EQ(md.BackoutCount, 1);
  EXPECT_EQ(md.Priority, 7);
}

}  // namespace
}  // namespace hq::mqi
