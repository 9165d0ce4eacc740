/*
 * Checks that the shims pass fixed and variable arguments on intact, and that the one-shot pair is
 * handed out once. Two recording kernels stand for the module's table and a call context's table,
 * so the call counts show which one hqFormat chose. A recording sink formats what it is given with
 * the real formatter, so the resulting text proves the arguments arrived in order.
 */
#include "runtime/frame/shims.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/frame/module_frame.h"
#include "runtime/frame/tests/recording_kernel.h"

namespace hq {
namespace {

class FrameShims : public ::testing::Test {
 protected:
  void SetUp() override { hqextent(&own_); }
  // hqKernel must not keep pointing at own_, which is destroyed with the fixture after this call.
  void TearDown() override { hqextent(nullptr); }

  testing::RecordingKernel own_;      // this module's table
  testing::RecordingKernel runtime_;  // the table a call context carries
};

TEST_F(FrameShims, FormatWithoutContextUsesTheModulesTable) {
  char16_t buf[32];
  uint64_t len = 0;
  // The precision 3 takes abc from abcdef, and 42 follows it only if the length, the pointer and
  // the number were read in that order.
  ASSERT_EQ(hqFormat(nullptr, u"%.*s=%u", 0, buf, 32, &len, 3, u"abcdef", 42u), HQ_OK);
  EXPECT_EQ(std::u16string(buf, len), u"abc=42");
  EXPECT_EQ(own_.formatCalls, 1);
  EXPECT_EQ(runtime_.formatCalls, 0);
  EXPECT_EQ(own_.lastRecord.callContext, nullptr);
  // The recording kernel starts both reserved values at 1, so the zeros here come from the call
  // itself.
  EXPECT_EQ(own_.lastRecord.reserved, 0u);
  EXPECT_EQ(own_.lastReserved, 0u);
}

TEST_F(FrameShims, FormatWithContextUsesTheContextsTable) {
  CallCtx context;
  context.kernel = &runtime_;
  char16_t buf[32];
  uint64_t len = 0;
  ASSERT_EQ(hqFormat(&context, u"%hs", 0, buf, 32, &len, "call"), HQ_OK);
  EXPECT_EQ(std::u16string(buf, len), u"call");
  EXPECT_EQ(own_.formatCalls, 0);
  EXPECT_EQ(runtime_.formatCalls, 1);
  EXPECT_EQ(runtime_.lastRecord.callContext, &context);
  EXPECT_EQ(runtime_.lastRecord.reserved, 0u);
}

TEST_F(FrameShims, FormatPassesTheKernelsFailureThrough) {
  char16_t buf[4];
  uint64_t len = 0;
  // The text needs 8 units and the buffer holds 4; the length still comes back as 8, the size
  // needed.
  EXPECT_EQ(hqFormat(nullptr, u"%s", 0, buf, 4, &len, u"too long"), HQ_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 8u);
}

TEST_F(FrameShims, TrapAckAsksTheTrapQueryWithAZeroedCell) {
  own_.sysQueryAnswer = 0x5A;
  EXPECT_EQ(hqTrapAck(), 0x5Au);
  EXPECT_EQ(own_.sysQuerySelector, HQ_SYSQ_TRAP);
  EXPECT_EQ(own_.sysQueryFlags, 0x10000000u);
  // The recorder starts this field at 0xFFFFFFFF, so 0 shows that the query ran and found the cell
  // cleared.
  EXPECT_EQ(own_.sysQueryCellOnEntry, 0u);
}

TEST(OneShotPair, HandsOutThePairOnceThenNothing) {
  OneShotPair state{0x1111, 0x2222, 0};
  uint64_t first = 0, second = 0;
  EXPECT_EQ(hqOneShotPairNext(&state, &first, &second), HQ_OK);
  EXPECT_EQ(first, 0x1111u);
  EXPECT_EQ(second, 0x2222u);
  EXPECT_NE(state.done, 0u);

  // New values in the outputs let the checks below tell an untouched output from a pair handed out
  // again.
  first = second = 0xDEAD;
  EXPECT_EQ(hqOneShotPairNext(&state, &first, &second), HQ_E_NO_MORE);
  EXPECT_EQ(first, 0xDEADu);
  EXPECT_EQ(second, 0xDEADu);
}

TEST(OneShotPair, RecordAlreadyDoneWritesNothing) {
  OneShotPair state{1, 2, 1};
  uint64_t first = 7, second = 8;
  EXPECT_EQ(hqOneShotPairNext(&state, &first, &second), HQ_E_NO_MORE);
  EXPECT_EQ(first, 7u);
  EXPECT_EQ(second, 8u);
}

}  // namespace
}  // namespace hq

namespace hq {
namespace {

// Formats every call with the real formatter, so a shim that loses or reorders an argument shows
// up in the text.
class RecordingSink final : public StatusSink {
 public:
  uint32_t severity = 0;
  uint32_t msgId = 0;
  std::u16string text;

  void release() override {}
  Status hqSinkFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                       uint64_t* outLen, va_list args) override {
    return wideFormatV(fmt, fmtLen, buf, cap, outLen, args);
  }
  void hqSinkPostTextV(uint32_t sev, const char16_t* fmt, uint32_t fmtLen, va_list args) override {
    severity = sev;
    keep(fmt, fmtLen, args);
  }
  Status hqSinkFormatMsgV(uint32_t id, char16_t* buf, uint64_t cap, uint64_t* outLen,
                          va_list args) override {
    msgId = id;
    // The fixed format %u stands in for a catalogue text, so the caller must pass one unsigned
    // argument.
    return wideFormatV(u"%u", 0, buf, cap, outLen, args);
  }
  Status hqSinkPostMsgV(uint32_t sev, uint32_t id, va_list args) override {
    severity = sev;
    msgId = id;
    keep(u"%.*s", 0, args);
    // Returning the id gives the test a distinctive status to recognise when the shim passes it
    // back.
    return id;
  }
  void hqSinkLink(StatusSink*, uint32_t) override {}

 private:
  void keep(const char16_t* fmt, uint32_t fmtLen, va_list args) {
    char16_t buf[64];
    uint64_t len = 0;
    // A failed format leaves the earlier text in place, so a test sees the old text instead of an
    // empty one.
    if (wideFormatV(fmt, fmtLen, buf, 64, &len, args) == HQ_OK) text.assign(buf, len);
  }
};

TEST(SinkShims, PassFixedArgumentsAndTheVariableOnes) {
  RecordingSink sink;
  char16_t buf[16];
  uint64_t len = 0;
  EXPECT_EQ(hqSinkFormat(&sink, u"%d/%hs", 0, buf, 16, &len, -3, "x"), HQ_OK);
  EXPECT_EQ(std::u16string(buf, len), u"-3/x");

  EXPECT_EQ(hqSinkFormatMsg(&sink, 0x803fc001, buf, 16, &len, 99u), HQ_OK);
  EXPECT_EQ(sink.msgId, 0x803fc001u);
  EXPECT_EQ(std::u16string(buf, len), u"99");

  hqSinkPostText(&sink, HQ_SEV_3, u"n=%u", 0, 5u);
  EXPECT_EQ(sink.severity, HQ_SEV_3);
  EXPECT_EQ(sink.text, u"n=5");

  // The sink formats posted messages with %.*s: the length 2 and ok! give ok. Both the returned id
  // and the text must come through the shim.
  EXPECT_EQ(hqSinkPostMsg(&sink, HQ_SEV_ERROR, 0x803fc064, 2, u"ok!"), 0x803fc064u);
  EXPECT_EQ(sink.severity, HQ_SEV_ERROR);
  EXPECT_EQ(sink.text, u"ok");
}

}  // namespace
}  // namespace hq
