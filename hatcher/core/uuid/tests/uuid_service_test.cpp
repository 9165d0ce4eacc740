/*
 * Drives the UUID service through a fake connection, pool, lock and logger, and checks the bytes
 * sent, the status returned and the memory given back. The request tests call the wire functions
 * directly. The fixture tests hand the first bytes of a request to shtcUuidAccept, deliver later
 * bytes with report, and let a long reply go on with reportOutputRoom. One connection object
 * serves a whole test, so connection.reset() comes before each further accept, while changes to
 * config and state carry over to the next round.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hatcher/core/operator/operator_peer.h"
#include "hatcher/core/tests/byte_text.h"
#include "hatcher/core/tests/operator_uuid_fakes.h"
#include "hatcher/core/uuid/uuid_service.h"

namespace hq::testing {
namespace {

// Requests as a client of our order and of the other order writes them.
std::string sameOrderRequest(uint32_t count) {
  // Byte 0, the kind, stays zero; the mark goes to bytes 1-2 and the count to bytes 3-6. Neither
  // is aligned, hence memcpy rather than a cast.
  std::string request(SHTC_UUID_REQUEST_SIZE, '\0');
  uint16_t mark = 1;
  std::memcpy(&request[1], &mark, 2);
  std::memcpy(&request[3], &count, 4);
  return request;
}

std::string oppositeOrderRequest(uint32_t count) {
  std::string request = sameOrderRequest(count);
  // Reversing the mark and the count separately gives what a machine of the other order would
  // write. On a little-endian host a count of 2 becomes 0, 0, 1, 0, 0, 0, 2, and the mark then
  // reads as 256 instead of 1.
  std::swap(request[1], request[2]);
  std::swap(request[3], request[6]);
  std::swap(request[4], request[5]);
  return request;
}

// Does no bounds check: i must stay below sent.size() / SHTC_UUID_SIZE.
const uint8_t* uuidAt(const std::string& sent, size_t i) {
  return reinterpret_cast<const uint8_t*>(sent.data()) + i * SHTC_UUID_SIZE;
}

TEST(UuidRequestTest, MarkAndCountReadInOurOrder) {
  static_assert(std::endian::native == std::endian::little, "the literal requests below are little-endian");
  struct Case {
    std::string request;
    uint32_t count;
    bool opposite;
  } cases[] = {
      {bytes({0, 1, 0, 3, 0, 0, 0}), 3, false},
      {bytes({0, 0, 1, 0, 0, 0, 2}), 2, true},
      {bytes({0xff, 1, 0, 0, 1, 0, 0}), 256, false},  // the kind byte is not examined
      {bytes({0, 2, 0, 0, 0, 0, 5}), 5, true},        // any mark but 1 is the other order
      {bytes({0, 1, 0, 0xff, 0xff, 0xff, 0xff}), 0xffffffffu, false},
  };
  for (const Case& c : cases) {
    UuidRequestFields fields = shtcUuidParseRequest(reinterpret_cast<const uint8_t*>(c.request.data()));
    EXPECT_EQ(fields.count, c.count);
    EXPECT_EQ(fields.opposite, c.opposite);
  }
}

TEST(UuidRequestTest, NodeReplacesTheLastSixBytesAndIsNeverReordered) {
  const uint8_t node[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
  struct Case {
    const uint8_t* node;
    bool opposite;
    std::vector<int> expected;
  } cases[] = {
      {nullptr, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {nullptr, true, {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15}},
      {node, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab}},
      {node, true, {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab}},
  };
  for (const Case& c : cases) {
    uint8_t uuid[16];
    // Each byte holds its own index, so an expected list shows where every output byte came from:
    // a leading 3, 2, 1, 0 is the first field reversed.
    for (int i = 0; i < 16; ++i) uuid[i] = static_cast<uint8_t>(i);
    shtcUuidForClient(uuid, c.node, c.opposite);
    EXPECT_EQ(std::vector<int>(uuid, uuid + 16), c.expected);
  }
}

class UuidServiceTest : public ConversationFixture {
 protected:
  void setNode() {
    // Static because config keeps the pointer after this method returns. The serve step tests this
    // text only for null and copies the node from uuidNode, so both must be set.
    static char16_t text[] = u"0123456789ab";
    config.uuidNodeText = text;
    config.uuidNodeTextLength = 12;
    const uint8_t node[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
    std::memcpy(config.uuidNode, node, 6);
  }
  // Every UUID sent is one the kernel made: version 4 in the high nibble of the third field,
  // which sits in byte 7 in our order and byte 6 in the other.
  void expectKernelUuids(const std::string& sent, bool opposite) {
    // An empty reply passes without a single check, so callers also compare the size of what was
    // sent.
    for (size_t i = 0; i < sent.size() / SHTC_UUID_SIZE; ++i) {
      const uint8_t* uuid = uuidAt(sent, i);
      EXPECT_EQ(uuid[opposite ? 6 : 7] & 0xf0, 0x40) << "UUID " << i;
      // The top two bits of byte 8 are 10, the standard UUID variant. The index is the same for
      // both orders because bytes 8-15 are not reordered.
      EXPECT_EQ(uuid[8] & 0xc0, 0x80) << "UUID " << i;
    }
  }
  void expectEndedCleanly() {
    EXPECT_TRUE(connection.ended());
    // The record and the reply buffer both come from the pool, so a count of zero shows that both
    // were freed.
    EXPECT_EQ(pool.live(), 0u);
  }
};

TEST_F(UuidServiceTest, WholeRequestIsServedInsideAcceptInEitherOrder) {
  struct Case {
    std::string request;
    size_t bytes;
    bool opposite;
  } cases[] = {
      {sameOrderRequest(3), 48, false},
      {oppositeOrderRequest(2), 32, true},
      {sameOrderRequest(0), 0, false},
  };
  for (const Case& c : cases) {
    connection.reset();
    EXPECT_EQ(accept(shtcUuidAccept, c.request), SHTC_MSG_UUID_END);
    EXPECT_EQ(connection.sent.size(), c.bytes);
    // The record is attached only when accept returns HQ_OK; a reply that fits one batch is over
    // before that.
    EXPECT_EQ(connection.record, nullptr);
    expectKernelUuids(connection.sent, c.opposite);
    expectEndedCleanly();
  }
}

TEST_F(UuidServiceTest, RequestInPiecesIsServedOnceWhole) {
  const std::string request = sameOrderRequest(5);
  // The sizes in each list must add up to the 7 request bytes. The first piece goes to accept and
  // the others arrive as data reports.
  for (std::vector<size_t> pieces : {std::vector<size_t>{3, 4}, std::vector<size_t>{1, 2, 2, 2}}) {
    connection.reset();
    ASSERT_EQ(accept(shtcUuidAccept, request.substr(0, pieces[0])), HQ_OK);
    ASSERT_NE(connection.record, nullptr);
    EXPECT_EQ(connection.mode, HQ_CONV_MODE_UUID);
    size_t at = pieces[0];
    for (size_t i = 1; i < pieces.size(); ++i) {
      EXPECT_TRUE(connection.sent.empty());
      report(request.substr(at, pieces[i]));
      at += pieces[i];
    }
    EXPECT_EQ(connection.sent.size(), 5 * SHTC_UUID_SIZE);
    // awaitRoom asks for an output report only while a reply buffer exists. There is none while
    // pieces are awaited, and five UUIDs go out in one batch that frees it.
    EXPECT_EQ(connection.rearms, 0);
    expectEndedCleanly();
  }
}

TEST_F(UuidServiceTest, BytesBeyondTheRequestAreIgnored) {
  EXPECT_EQ(accept(shtcUuidAccept, sameOrderRequest(2) + "trailing bytes"), SHTC_MSG_UUID_END);
  EXPECT_EQ(connection.sent.size(), 2 * SHTC_UUID_SIZE);

  connection.reset();
  std::string request = sameOrderRequest(1);
  ASSERT_EQ(accept(shtcUuidAccept, request.substr(0, 2)), HQ_OK);
  // With 2 bytes held, the receive step asks for just 5 more, so the second request stays unread
  // and its count of 9 has no effect.
  report(request.substr(2) + sameOrderRequest(9));
  EXPECT_EQ(connection.sent.size(), SHTC_UUID_SIZE);
  expectEndedCleanly();
}

TEST_F(UuidServiceTest, ConfiguredNodeFillsBytesTenToFifteenInEitherOrder) {
  setNode();
  const std::string node = bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xab});
  for (bool opposite : {false, true}) {
    connection.reset();
    accept(shtcUuidAccept, opposite ? oppositeOrderRequest(4) : sameOrderRequest(4));
    ASSERT_EQ(connection.sent.size(), 4 * SHTC_UUID_SIZE);
    // The node is written before the fields are reversed, and the reversal stops at byte 7, so the
    // same six bytes are expected for both orders.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(connection.sent.substr(i * 16 + 10, 6), node);
    expectKernelUuids(connection.sent, opposite);
  }
}

TEST_F(UuidServiceTest, RequestDuringRefreshEndsWithoutUuids) {
  holdLockForRefresh();
  // The buffer is taken before the lock is tried, so this path must also free it;
  // expectEndedCleanly below would show a leak.
  EXPECT_EQ(accept(shtcUuidAccept, sameOrderRequest(3)), HQ_E_LOCK_BUSY);
  endRefresh();
  EXPECT_TRUE(connection.sent.empty());
  EXPECT_TRUE(logged(u"A UUID request was not served."));
  expectEndedCleanly();

  // The same when the request completes on a data report.
  connection.reset();
  // Collecting part of a request does not touch the configuration lock, so the lock is held only
  // from here on, before the bytes that complete it.
  ASSERT_EQ(accept(shtcUuidAccept, sameOrderRequest(3).substr(0, 4)), HQ_OK);
  holdLockForRefresh();
  report(sameOrderRequest(3).substr(4));
  endRefresh();
  EXPECT_TRUE(connection.sent.empty());
  expectEndedCleanly();
}

TEST_F(UuidServiceTest, NoConfigurationEndsTheConnectionWithoutUuids) {
  state.config = nullptr;
  // readNode gets the lock, finds no configuration, releases the lock and returns a status other
  // than HQ_OK, which ends the connection.
  EXPECT_NE(accept(shtcUuidAccept, sameOrderRequest(3)), HQ_OK);
  EXPECT_TRUE(connection.sent.empty());
  expectEndedCleanly();

  connection.reset();
  // The configuration is still null, but one byte is not yet a request to serve, so accept
  // succeeds and the failure comes with the report.
  ASSERT_EQ(accept(shtcUuidAccept, sameOrderRequest(3).substr(0, 1)), HQ_OK);
  report(sameOrderRequest(3).substr(1));
  EXPECT_TRUE(connection.sent.empty());
  expectEndedCleanly();
}

TEST_F(UuidServiceTest, LargeCountIsSentInBoundedBatches) {
  // 3 * 4096 + 5 is 12293 UUIDs: three full batches and one of 5, hence four sends. Accept makes
  // the first and output reports the rest.
  const uint32_t count = 3 * SHTC_UUID_BATCH + 5;
  EXPECT_EQ(accept(shtcUuidAccept, sameOrderRequest(count)), HQ_OK);
  reportOutputRoom();
  EXPECT_EQ(connection.sent.size(), uint64_t{count} * SHTC_UUID_SIZE);
  EXPECT_EQ(connection.sends, 4);
  expectKernelUuids(connection.sent, false);
  expectEndedCleanly();

  // A pool that refuses the full batch: quarter batches, the same UUIDs count.
  connection.reset();
  pool.failAllocation(2);  // the record, then the first buffer
  EXPECT_EQ(accept(shtcUuidAccept, sameOrderRequest(SHTC_UUID_BATCH)), HQ_OK);
  reportOutputRoom();
  EXPECT_EQ(connection.sent.size(), uint64_t{SHTC_UUID_BATCH} * SHTC_UUID_SIZE);
  // After the refusal takeBuffer retries with 4096 / 4 = 1024 UUIDs, so 4096 of them need four
  // sends.
  EXPECT_EQ(connection.sends, 4);
  expectEndedCleanly();
}

TEST_F(UuidServiceTest, LongReplyMakesEachBatchOnlyWhenTheConnectionHasRoom) {
  // Whole with the connection or completed by a report, a long reply sends one batch, then waits
  // for an output report without holding the configuration lock; input that comes meanwhile is
  // not read.
  const std::string request = sameOrderRequest(2 * SHTC_UUID_BATCH + 1);
  for (size_t first : {request.size(), size_t{4}}) {
    connection.reset();
    ASSERT_EQ(accept(shtcUuidAccept, request.substr(0, first)), HQ_OK);
    if (first < request.size()) report(request.substr(first));
    ASSERT_NE(connection.record, nullptr);
    EXPECT_EQ(connection.mode, HQ_CONV_MODE_UUID);
    EXPECT_TRUE(connection.wantsOutput);
    EXPECT_EQ(connection.sent.size(), uint64_t{SHTC_UUID_BATCH} * SHTC_UUID_SIZE);
    ASSERT_EQ(configLock_->hqLockAcquire(1, 0), HQ_OK);  // a refresh may run between batches
    configLock_->hqLockRelease();

    connection.wantsOutput = false;
    // While a reply buffer exists, any report is taken as room for output. This one therefore
    // sends the second batch and leaves its own bytes in the input.
    report("extra bytes");
    EXPECT_EQ(connection.sent.size(), 2 * uint64_t{SHTC_UUID_BATCH} * SHTC_UUID_SIZE);
    EXPECT_EQ(connection.input, "extra bytes");
    reportOutputRoom();
    EXPECT_EQ(connection.sent.size(), (2 * uint64_t{SHTC_UUID_BATCH} + 1) * SHTC_UUID_SIZE);
    expectKernelUuids(connection.sent, false);
    expectEndedCleanly();
  }
}

TEST_F(UuidServiceTest, AbortWhileTheReplyGoesOutFreesItsBatch) {
  ASSERT_EQ(accept(shtcUuidAccept, sameOrderRequest(3 * SHTC_UUID_BATCH)), HQ_OK);
  // The reply is still under way, so its buffer is not yet dropped; shtcUuidEnd has to free it
  // along with the record.
  abort(nullptr);
  EXPECT_EQ(connection.sent.size(), uint64_t{SHTC_UUID_BATCH} * SHTC_UUID_SIZE);
  expectEndedCleanly();
}

TEST_F(UuidServiceTest, CountAboveTheBoundIsRefusedBeforeAnythingIsTaken) {
  // The bound is 1 << 24, so 16777217 is the smallest count refused. The check comes before the
  // buffer and the lock are taken, leaving just the record to free.
  for (uint32_t count : {SHTC_UUID_MAX_COUNT + 1, 0xffffffffu}) {
    connection.reset();
    EXPECT_EQ(accept(shtcUuidAccept, sameOrderRequest(count)), HQ_E_OUT_OF_RANGE);
    EXPECT_TRUE(connection.sent.empty());
    expectEndedCleanly();
  }
}

TEST_F(UuidServiceTest, FailedSendStopsTheReply) {
  // The first batch goes out in accept and the second send fails in the output report, where the
  // receive step must end the connection itself.
  connection.sendsLeft = 1;
  EXPECT_EQ(accept(shtcUuidAccept, sameOrderRequest(2 * SHTC_UUID_BATCH)), HQ_OK);
  reportOutputRoom();
  EXPECT_EQ(connection.sent.size(), uint64_t{SHTC_UUID_BATCH} * SHTC_UUID_SIZE);
  expectEndedCleanly();

  connection.reset();
  connection.sendsLeft = 0;
  // Here the first send fails inside accept, so its status is returned directly and accept frees
  // the record, which was never attached.
  EXPECT_EQ(accept(shtcUuidAccept, sameOrderRequest(2 * SHTC_UUID_BATCH)), HQ_E_CLOSED);
  EXPECT_TRUE(connection.sent.empty());
  expectEndedCleanly();
}

TEST_F(UuidServiceTest, UuidsAreUniqueAcrossRequests) {
  std::set<std::string> seen;
  for (int request = 0; request < 50; ++request) {
    connection.reset();
    // 1000 UUIDs fit one batch, so each reply is complete when accept returns and no output report
    // is needed.
    accept(shtcUuidAccept, request % 2 ? oppositeOrderRequest(1000) : sameOrderRequest(1000));
    ASSERT_EQ(connection.sent.size(), 1000 * SHTC_UUID_SIZE);
    for (size_t i = 0; i < 1000; ++i) seen.insert(connection.sent.substr(i * 16, 16));
  }
  // The set keeps one copy of equal strings, so a size of 50 * 1000 means that no 16 bytes were
  // sent twice.
  EXPECT_EQ(seen.size(), 50000u);
}

TEST_F(UuidServiceTest, ConnectionAndEndAreLoggedWithThePeerOrItsMask) {
  // A one-batch reply runs shtcUuidEnd within accept, so this one call logs both the connection
  // and its end.
  accept(shtcUuidAccept, sameOrderRequest(1));
  EXPECT_TRUE(logged(u"UUID connection from 192.0.2.7."));
  EXPECT_TRUE(logged(u"UUID connection from 192.0.2.7 ended."));

  logger.records.clear();
  // Both messages build their peer text through shtcPeerText, so the mask has to show in the two
  // of them.
  state.maskIdentities = 1;
  connection.reset();
  accept(shtcUuidAccept, sameOrderRequest(1));
  EXPECT_TRUE(logged(u"UUID connection from <IP address>."));
  EXPECT_TRUE(logged(u"UUID connection from <IP address> ended."));
}

TEST_F(UuidServiceTest, AbortEndsAWaitingConversation) {
  // The explicit length is needed because the literal starts with a zero byte and would otherwise
  // give an empty string. Two bytes leave the conversation waiting in the middle of the mark.
  ASSERT_EQ(accept(shtcUuidAccept, std::string("\x00\x01", 2)), HQ_OK);
  RecordingSink reportSink;
  // A sink passed in takes the message in place of the kernel's own. The post comes before the
  // connection is looked up and released.
  abort(&reportSink);
  ASSERT_EQ(reportSink.posts.size(), 1u);
  EXPECT_EQ(reportSink.posts[0].msgId, SHTC_MSG_UUID_CLOSED);
  EXPECT_EQ(reportSink.posts[0].severity, HQ_SEV_2);
  EXPECT_TRUE(connection.sent.empty());
  expectEndedCleanly();
}

}  // namespace
}  // namespace hq::testing
