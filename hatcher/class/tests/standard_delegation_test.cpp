// The standard server methods the class hands to the runtime's generic server services, as the
// class's implementation table reaches them: each slot reaches its own entry with the component's
// reference, the call's context and its arguments in order (constants where the services take
// them), and answers the entry's status as it came; a context without the services refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/slot_implementations.h"
#include "hatcher/class/tests/recording_call_status.h"
#include "hq/rux.h"
#include "hq/rux_server_services.h"

namespace hq {
namespace {

struct Forwarded {
  std::string entry;
  CompRef* ref;
  CallCtx* ctx;
  std::vector<uint64_t> args;  // what follows (ref, ctx), in order
};

uint64_t word(const void* p) { return reinterpret_cast<uint64_t>(p); }

// All three tables at once, recording every call and answering `answer`.
class RecordingServices final : public RuxServerAdminOps,
                                public RuxServerInfoOps,
                                public RuxServerLogOps {
 public:
  Status continueServer(CompRef* r, CallCtx* c, uint64_t z) override {
    return seen("admin.continueServer", r, c, {z});
  }
  Status deferredStopServer(CompRef* r, CallCtx* c, uint64_t z) override {
    return seen("admin.deferredStopServer", r, c, {z});
  }
  Status listClients(CompRef* r, CallCtx* c, uint64_t z, RuxArray** clients, RuxArray** hosts,
                     RuxArray** times) override {
    return seen("admin.listClients", r, c, {z, word(clients), word(hosts), word(times)});
  }
  Status pauseServer(CompRef* r, CallCtx* c, uint64_t z) override {
    return seen("admin.pauseServer", r, c, {z});
  }
  Status resetPerformanceCounters(CompRef* r, CallCtx* c, uint64_t z) override {
    return seen("admin.resetPerformanceCounters", r, c, {z});
  }
  Status stopServer(CompRef* r, CallCtx* c, uint64_t z) override {
    return seen("admin.stopServer", r, c, {z});
  }
  Status cacheFlush(CompRef* r, CallCtx* c, uint64_t z) override {
    return seen("admin.cacheFlush", r, c, {z});
  }
  Status isAdministrator(CompRef* r, CallCtx* c, uint8_t* retval) override {
    return seen("info.isAdministrator", r, c, {word(retval)});
  }
  Status listCategories(CompRef* r, CallCtx* c, RuxArray** retval) override {
    return seen("info.listCategories", r, c, {word(retval)});
  }
  Status useCategory(CompRef* r, CallCtx* c, RuxString* category, RuxString* filter, int32_t one,
                     int32_t zero, RuxInterface** retval) override {
    return seen("info.useCategory", r, c,
                {word(category), word(filter), static_cast<uint64_t>(one),
                 static_cast<uint64_t>(zero), word(retval)});
  }
  Status clearAppender(CompRef* r, CallCtx* c) override {
    return seen("log.clearAppender", r, c, {});
  }
  Status getAppenderView(CompRef* r, CallCtx* c, RuxString* filter,
                         RuxInterface** retval) override {
    return seen("log.getAppenderView", r, c, {word(filter), word(retval)});
  }
  Status getStreamLogCfg(CompRef* r, CallCtx* c, RuxArray** retval) override {
    return seen("log.getStreamLogCfg", r, c, {word(retval)});
  }
  Status setStreamLogCfg(CompRef* r, CallCtx* c, RuxArray* logCfg) override {
    return seen("log.setStreamLogCfg", r, c, {word(logCfg)});
  }

  std::vector<Forwarded> calls;
  Status answer = HQ_OK;

 private:
  Status seen(std::string entry, CompRef* r, CallCtx* c, std::vector<uint64_t> args) {
    calls.push_back({std::move(entry), r, c, std::move(args)});
    return answer;
  }
};

// An argument the entry must receive: the value of cell `cell`, or a constant (cell -1).
struct Expected {
  int cell;
  uint64_t constant = 0;
};
constexpr Expected c0{0}, c1{1}, c2{2}, zero{-1, 0}, one{-1, 1};

struct ForwardedSlot {
  uint32_t slot;
  const char* entry;
  std::vector<Expected> args;
};

// The ten forwarded methods' entries and argument order. ResetPerformanceCounters (20) and
// CacheFlush (25) do work of their own and are not among them.
const std::vector<ForwardedSlot> kForwardedSlots = {
    {19, "admin.listClients", {zero, c0, c1, c2}},
    {21, "admin.stopServer", {zero}},
    {22, "admin.deferredStopServer", {zero}},
    {23, "admin.pauseServer", {zero}},
    {24, "admin.continueServer", {zero}},
    {26, "info.listCategories", {c0}},
    {27, "info.useCategory", {c0, c1, one, zero, c2}},
    {28, "info.isAdministrator", {c0}},
    {29, "log.clearAppender", {}},
    {30, "log.getAppenderView", {c0, c1}},
    {31, "log.getStreamLogCfg", {c0}},
    {32, "log.setStreamLogCfg", {c0}},
};

class StandardDelegation : public ::testing::Test {
 protected:
  void SetUp() override {
    component.compRef = &compRef;
    compRef.component = &component;
    ctx.callStatus = &callStatus;
    ctx.serverServices = &services;
  }
  // Distinct values, never read, for the slot's parameters.
  std::vector<ArgCell> cellsFor(uint32_t slot) {
    const RuxMethodDesc& m = kServerHatcherClass.methods[slot];
    std::vector<ArgCell> cells(m.paramCount() + 1);
    for (size_t i = 0; i < m.paramCount(); ++i) {
      cells[i].kind = m.params[i].kind;
      cells[i].value.word = 0x1000 * (slot + 1) + 0x10 * (i + 1);
    }
    return cells;
  }
  Status call(uint32_t slot, std::vector<ArgCell>& cells) {
    return shtcImplementations()[slot](&component, &ctx, cells.data());
  }

  Component component;
  CompRef compRef;
  RecordingServices recording;
  RuxServerServices services{&recording, &recording, &recording};
  testing::RecordingCallStatus callStatus;
  CallCtx ctx;
};

// Every entry gets the component's reference, the call's context and its arguments in order,
// and the method answers the entry's refusal as it came: not failed on the call a second time.
TEST_F(StandardDelegation, EachMethodReachesItsEntryWithItsArgumentsInOrder) {
  recording.answer = HQ_E_RUX_SERVER_NOT_RUNNING;
  for (const ForwardedSlot& row : kForwardedSlots) {
    SCOPED_TRACE(kServerHatcherClass.methods[row.slot].traceName);
    recording.calls.clear();
    std::vector<ArgCell> cells = cellsFor(row.slot);
    EXPECT_EQ(call(row.slot, cells), HQ_E_RUX_SERVER_NOT_RUNNING);
    ASSERT_EQ(recording.calls.size(), 1u);
    const Forwarded& got = recording.calls[0];
    EXPECT_EQ(got.entry, row.entry);
    EXPECT_EQ(got.ref, &compRef);
    EXPECT_EQ(got.ctx, &ctx);
    std::vector<uint64_t> want;
    for (const Expected& e : row.args)
      want.push_back(e.cell < 0 ? e.constant : cells[static_cast<size_t>(e.cell)].value.word);
    EXPECT_EQ(got.args, want);
  }
  EXPECT_TRUE(callStatus.failed.empty());
  EXPECT_EQ(ctx.resultCode, HQ_OK);
}

TEST_F(StandardDelegation, SuccessIsTheEntrysSuccess) {
  for (const ForwardedSlot& row : kForwardedSlots) {
    std::vector<ArgCell> cells = cellsFor(row.slot);
    EXPECT_EQ(call(row.slot, cells), HQ_OK) << kServerHatcherClass.methods[row.slot].traceName;
  }
  EXPECT_EQ(recording.calls.size(), kForwardedSlots.size());
}

// A context that lends no services, or not the table a method needs, refuses the method on the
// call; the tables it does lend are not asked.
TEST_F(StandardDelegation, MissingServicesRefuseTheCall) {
  RuxServerServices adminOnly{&recording, nullptr, nullptr};
  for (RuxServerServices* lent : {static_cast<RuxServerServices*>(nullptr), &adminOnly}) {
    ctx.serverServices = lent;
    for (const ForwardedSlot& row : kForwardedSlots) {
      if (lent && std::string(row.entry).starts_with("admin.")) continue;
      SCOPED_TRACE(kServerHatcherClass.methods[row.slot].traceName);
      callStatus.failed.clear();
      ctx.resultCode = HQ_OK;
      std::vector<ArgCell> cells = cellsFor(row.slot);
      EXPECT_EQ(call(row.slot, cells), HQ_E_NOT_SUPPORTED);
      EXPECT_EQ(callStatus.failed, std::vector<Status>{HQ_E_NOT_SUPPORTED});
      EXPECT_EQ(ctx.resultCode, HQ_E_NOT_SUPPORTED);
    }
  }
  EXPECT_TRUE(recording.calls.empty());
}

}  // namespace
}  // namespace hq
