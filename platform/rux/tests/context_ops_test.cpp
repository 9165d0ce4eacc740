/*
 * Exercises the operations a call context offers: strings and arrays are created, copied, resized
 * and freed through its operation table, and failures are recorded in the context itself. The
 * tests share a fixture that opens one context before each test and ends it afterwards. Operations
 * answer a status and hand their result back through an output pointer, so the checks look at
 * both. What a test allocates it gives back through the same table, with the element type the
 * array was made with.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/rux/tests/runtime_fixture.h"

namespace hq {
namespace {

class ContextOpsTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("alice");
    ops = ctx.ctxOps;
  }
  void TearDown() override {
    // The context came from the base fixture, so it ends before that fixture is torn down, the
    // reverse of SetUp.
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  CallCtx ctx;
  RuxCtxOps* ops = nullptr;
};

TEST_F(ContextOpsTest, StringHoldsItsByteCountAndATerminator) {
  RuxString* s = nullptr;
  ASSERT_EQ(ops->newString(&ctx, 1, 0, &s), HQ_OK);
  EXPECT_EQ(s->byteCount, 0u);
  EXPECT_EQ(s->text()[0], u'\0');
  ops->freeString(&ctx, 1, s);
  // 2147483647 units take 4294967294 bytes, which still fits 32 bits, but a two-byte terminator on
  // top would reach 4294967296 and wrap to 0.
  EXPECT_EQ(ops->newString(&ctx, 1, std::numeric_limits<uint32_t>::max() / 2, &s), HQ_E_INVALID_ARG);
}

TEST_F(ContextOpsTest, CopiedStringIsANewStringWithTheSameUnits) {
  RuxString* original = nullptr;
  ASSERT_EQ(ops->newString(&ctx, 1, 3, &original), HQ_OK);
  // Six bytes are the three units without their terminator, so the zero checked at index 3 of the
  // copy has to come from the string operations.
  std::memcpy(original->text(), u"h_!", 6);
  RuxString* copy = nullptr;
  ASSERT_EQ(ops->copyString(&ctx, 1, original, 1, &copy), HQ_OK);
  ASSERT_NE(copy, original);
  EXPECT_EQ(std::u16string(copy->text(), copy->units()), u"h_!");
  EXPECT_EQ(copy->text()[3], u'\0');
  ops->freeString(&ctx, 1, original);
  ops->freeString(&ctx, 1, copy);
  // The stale pointer is never dereferenced; it makes the output non-null, so the null seen below
  // proves that copying a null string writes the output.
  copy = original;
  EXPECT_EQ(ops->copyString(&ctx, 1, nullptr, 1, &copy), HQ_OK);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(ContextOpsTest, ArraysStartZeroedAndKeepLeadingElementsOnResize) {
  RuxArray* uuids = nullptr;
  ASSERT_EQ(ops->newArray(&ctx, 1, RUX_ARRAY_UUID, 0, 2, &uuids), HQ_OK);
  EXPECT_EQ(uuids->count, 2u);
  EXPECT_EQ(uuids->uuids()[1], RuxUuid{});
  uuids->uuids()[0].bytes[0] = 0xAB;
  // Growing from 2 to 5 may move the array, hence the pointer is passed by address; element 0
  // keeps its 0xAB and the added elements read as zero.
  ASSERT_EQ(ops->resizeArray(&ctx, 1, RUX_ARRAY_UUID, 0, 5, &uuids), HQ_OK);
  EXPECT_EQ(uuids->count, 5u);
  EXPECT_EQ(uuids->uuids()[0].bytes[0], 0xAB);
  EXPECT_EQ(uuids->uuids()[4], RuxUuid{});
  // Shrinking to zero still leaves an array with count 0, which has to be freed like any other.
  ASSERT_EQ(ops->resizeArray(&ctx, 1, RUX_ARRAY_UUID, 0, 0, &uuids), HQ_OK);
  EXPECT_EQ(uuids->count, 0u);
  ops->freeArray(&ctx, 1, 1, RUX_ARRAY_UUID, 0, uuids);
}

// Strings cut off by a shrink are freed with it (the leak checker would tell otherwise); the
// array's element type must match.
TEST_F(ContextOpsTest, ShrinkingAStringArrayFreesTheStringsCutOff) {
  RuxArray* names = nullptr;
  ASSERT_EQ(ops->newArray(&ctx, 1, RUX_ARRAY_STRING, 0, 3, &names), HQ_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ops->newString(&ctx, 1, 4, &names->strings()[i]), HQ_OK);
  RuxString* first = names->strings()[0];
  ASSERT_EQ(ops->resizeArray(&ctx, 1, RUX_ARRAY_STRING, 0, 1, &names), HQ_OK);
  EXPECT_EQ(names->strings()[0], first);
  // A refused resize leaves the array as it was: the count stays 1 and the string in it is still
  // owned, to be freed with the array.
  EXPECT_EQ(ops->resizeArray(&ctx, 1, RUX_ARRAY_UUID, 0, 4, &names), HQ_E_INVALID_ARG);
  EXPECT_EQ(names->count, 1u);
  ops->freeArray(&ctx, 1, 1, RUX_ARRAY_STRING, 0, names);
}

// Each logging configuration entry owns both of its strings: a shrink frees those of the entries
// cut off, the array's end the rest, and an entry filled only in part (a failed copy) goes too.
TEST_F(ContextOpsTest, LoggingConfigurationEntriesOwnBothStrings) {
  RuxArray* config = nullptr;
  ASSERT_EQ(ops->newArray(&ctx, 1, RUX_ARRAY_LOG_CONFIG, 0, 3, &config), HQ_OK);
  EXPECT_EQ(config->logConfig()[2].logger, nullptr);
  EXPECT_EQ(config->logConfig()[2].level, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ops->newString(&ctx, 1, 5, &config->logConfig()[i].logger), HQ_OK);
    // Entry 1 keeps a null level. It survives the shrink to 2, so freeing the array at the end has
    // to cope with an entry that has only its logger.
    if (i == 1) continue;
    ASSERT_EQ(ops->newString(&ctx, 1, 4, &config->logConfig()[i].level), HQ_OK);
  }
  RuxString* firstLevel = config->logConfig()[0].level;
  ASSERT_EQ(ops->resizeArray(&ctx, 1, RUX_ARRAY_LOG_CONFIG, 0, 2, &config), HQ_OK);
  EXPECT_EQ(config->logConfig()[0].level, firstLevel);
  // Entry 3 is new after growing from 2 to 4 and must start null, or the final free would follow a
  // garbage pointer.
  ASSERT_EQ(ops->resizeArray(&ctx, 1, RUX_ARRAY_LOG_CONFIG, 0, 4, &config), HQ_OK);
  EXPECT_EQ(config->logConfig()[3].logger, nullptr);
  ops->freeArray(&ctx, 1, 1, RUX_ARRAY_LOG_CONFIG, 0, config);
}

TEST_F(ContextOpsTest, UnknownElementTypeAndHugeCountsAreRefused) {
  RuxArray* array = nullptr;
  EXPECT_EQ(ops->newArray(&ctx, 1, 5, 0, 1, &array), HQ_E_INVALID_ARG);
  // The largest 64-bit count times 16 bytes per id overflows, so the size must be refused before
  // it wraps into a small allocation.
  EXPECT_EQ(ops->newArray(&ctx, 1, RUX_ARRAY_UUID, 0, std::numeric_limits<uint64_t>::max(), &array),
            HQ_E_NOMEM);
  EXPECT_EQ(array, nullptr);
}

TEST_F(ContextOpsTest, CloseKeepsOnlyTheSessionLinkAndItsFlag) {
  CallCtx other = contextOf("bob");
  // Kept aside to compare after the close and to release the session at the end.
  RuxSession* session = other.session;
  other.flags |= HQ_CTX_SESSION_NOT_OWNED;
  other.resultCode = 5;
  other.ctxOps->closeCtx(&other, other.ctxOps);
  EXPECT_EQ(other.session, session);
  EXPECT_EQ(other.flags, HQ_CTX_SESSION_NOT_OWNED);
  EXPECT_EQ(other.ctxOps, nullptr);
  EXPECT_EQ(other.runtimeLock, nullptr);
  EXPECT_EQ(other.resultCode, 0u);
  session->release();  // the test marked it not owned, so the end is the test's
}

TEST_F(ContextOpsTest, FailCallStoresTheCodeAndAnswersIt) {
  ctx.resultCode = 0;
  EXPECT_EQ(ctx.callStatus->failCall(&ctx, HQ_E_PERMISSION_DENIED, 0, 1, 0), HQ_E_PERMISSION_DENIED);
  EXPECT_EQ(ctx.resultCode, HQ_E_PERMISSION_DENIED);
  EXPECT_EQ(ctx.exceptionText, 0u);
  EXPECT_EQ(ctx.callStatus->failCallStatus(&ctx, HQ_E_NOMEM), HQ_E_NOMEM);
  EXPECT_EQ(ctx.resultCode, HQ_E_NOMEM);
}

TEST_F(ContextOpsTest, RaiseExceptionKeepsTheRecordAndAnswersAllOnes) {
  // LoadBalanceError {4F97A569-ED42-4D01-BC46-2F0FB73CDF6E}, code 0x8004700a.
  const uint8_t record[20] = {0x69, 0xA5, 0x97, 0x4F, 0x42, 0xED, 0x01, 0x4D, 0xBC, 0x46,
                              0x2F, 0x0F, 0xB7, 0x3C, 0xDF, 0x6E, 0x0a, 0x70, 0x04, 0x80};
  std::memcpy(ctx.exceptionRecord, record, sizeof record);
  ctx.exceptionText = 0;
  ctx.resultCode = 0xFFFFFFFF;
  // The result code already holds all ones, so the checks show that raising leaves both the code
  // and the 20-byte record as the caller stored them.
  EXPECT_EQ(ctx.callStatus->raiseException(&ctx, 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(ctx.exceptionRecord, record, sizeof record), 0);
  EXPECT_EQ(ctx.resultCode, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace hq
