// The method skeleton as one table of cases: gate (open, refused, admitted, failing) x log level x
// outcome (ok, fail, exception, busy, gone), with the records the call writes in their order and
// the call context as the call leaves it.
#include "hatcher/class/method_skeleton.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/slot_fixture.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The implementation every slot reaches in these tests.
struct Implementation {
  static inline Status answer = HQ_OK;
  static inline int calls = 0;
  static inline const RuxMethodDesc* metadata = nullptr;
  static Status run(Component*, CallCtx* ctx, ArgCell*) {
    ++calls;
    metadata = ctx->classMetadata;
    if (answer != HQ_OK) ctx->exceptionText = reinterpret_cast<uint64_t>(u"boom");
    return answer;
  }
};

// kError: the session admits the caller but its authorization answers a failure.
enum class Gate { kOpen, kRefused, kAdmitted, kError };
// kException: the method raised an exception (-1), which puts the caller's metadata back.
enum class Outcome { kOk, kFail, kException, kBusy, kGone };

using testing::kFailure;
constexpr Status kGateFailure = 0x803fcfee;

struct Case {
  Gate gate;
  uint32_t level;
  Outcome outcome;
};

// Ping (slot 4) for the open slot; Refresh (slot 9, no parameters) behind the gate.
std::vector<Record> expected(const Case& c, const std::u16string& ref) {
  std::vector<Record> out;
  if (c.gate == Gate::kRefused) {
    out.push_back({"class", LOG_WARN,
                   u"Rux call refused, caller not authorized: {compRef:" + ref +
                       u"}->ServerHatcher::Refresh() by alice"});
    return out;
  }
  if (c.gate == Gate::kError) return out;
  if (c.level > LOG_DEBUG) return out;
  bool ping = c.gate == Gate::kOpen;
  bool trace = c.level == LOG_TRACE && ping;
  std::u16string name = ping ? u"Ping" : u"Refresh";
  std::u16string head = u"{compRef:" + ref + u"}->ServerHatcher::" + name;
  Record armStart{"arm", LOG_DEBUG, {}}, armStop{"arm", LOG_DEBUG, {}};
  out.push_back(armStart);
  out.push_back(trace ? Record{"app", LOG_TRACE, u"Rux CALL " + head + u"(): hatcherID=abc"}
                      : Record{"app", LOG_DEBUG, u"Rux CALL " + head + u"()"});
  switch (c.outcome) {
    case Outcome::kOk:
      out.push_back(armStop);
      out.push_back(trace ? Record{"app", LOG_TRACE, u"Rux RETURN 0=" + head + u"():"}
                          : Record{"app", LOG_DEBUG, u"Rux RETURN 0=" + head + u"()"});
      break;
    case Outcome::kFail:
      out.push_back(armStop);
      out.push_back({"app", LOG_DEBUG, u"Rux RETURN -2134916338=" + head + u"(): text=boom"});
      break;
    case Outcome::kException:
      out.push_back(armStop);
      out.push_back({"app", LOG_DEBUG, u"Rux RETURN -1=" + head + u"(): text=boom"});
      break;
    case Outcome::kBusy:
    case Outcome::kGone:
      out.push_back({"app", LOG_DEBUG, u"Rux RETURN (early) 8=" + head + u"()"});
      out.push_back(armStop);
      break;
  }
  return out;
}

class SkeletonTable : public testing::SlotFixture, public ::testing::WithParamInterface<Case> {
 protected:
  SkeletonTable() : SlotFixture(Implementation::run) {}
  void SetUp() override {
    SlotFixture::SetUp();
    ctx.methodDescriptor = &sentinelDescriptor;
    ctx.appLogger = &sentinelApp;
    ctx.armLogger = &sentinelArm;
    ctx.classMetadata = &sentinelMetadata;
    Implementation::calls = 0;
    Implementation::metadata = nullptr;
  }

  const RuxMethodDescriptor sentinelDescriptor{99, 99, -1};
  RecordingLogger sentinelApp{"before", nullptr, nullptr}, sentinelArm{"before", nullptr, nullptr};
  RuxMethodDesc sentinelMetadata;
};

TEST_P(SkeletonTable, RecordsResultAndContext) {
  const Case c = GetParam();
  app->ownLevel = arm->ownLevel = c.level;
  classApp->ownLevel = LOG_WARN;
  session.administrator = c.gate == Gate::kAdmitted || c.gate == Gate::kError;
  session.answer = c.gate == Gate::kError ? kGateFailure : HQ_OK;
  Implementation::answer = c.outcome == Outcome::kFail        ? kFailure
                           : c.outcome == Outcome::kException ? 0xFFFFFFFF
                                                              : HQ_OK;
  if (c.outcome == Outcome::kBusy) {
    ASSERT_EQ(component.lock->hqLockAcquire(1, 1), HQ_OK);
  }
  if (c.outcome == Outcome::kGone) compRef.component = nullptr;

  static RuxString* abc = [] {
    auto* s = static_cast<RuxString*>(::operator new(sizeof(RuxString) + 8));
    s->byteCount = 6;
    std::u16string_view(u"abc").copy(s->text(), 3);
    return s;
  }();
  ArgCell cells[kRuxMaxParams] = {};
  cells[0] = ruxArgCell<RUX_ARG_STRING>(abc);
  uint32_t slot = c.gate == Gate::kOpen ? 4 : 9;
  Status result = skeleton(slot, cells);

  Status want = c.gate == Gate::kRefused           ? Status{HQ_RC_NOT_AUTHORIZED}
                : c.gate == Gate::kError           ? kGateFailure
                : c.outcome == Outcome::kFail      ? kFailure
                : c.outcome == Outcome::kException ? Status{0xFFFFFFFF}
                : c.outcome == Outcome::kOk        ? Status{HQ_OK}
                                                   : Status{HQ_RC_NO_INSTANCE};
  EXPECT_EQ(result, want);
  std::vector<Record> got = records;
  for (Record& r : got)
    if (r.logger == "arm") r.text.clear();  // the catalogue's text is not ours to check
  EXPECT_EQ(got, expected(c, pointerText(&compRef)));

  bool gated = c.gate == Gate::kRefused || c.gate == Gate::kError;
  bool ran = !gated && (c.outcome == Outcome::kOk || c.outcome == Outcome::kFail ||
                        c.outcome == Outcome::kException);
  EXPECT_EQ(Implementation::calls, ran ? 1 : 0);
  if (ran) {
    EXPECT_EQ(Implementation::metadata, &kServerHatcherClass.methods[slot]);
  }
  EXPECT_EQ(ctx.appLogger, &sentinelApp);
  EXPECT_EQ(ctx.armLogger, &sentinelArm);
  // The slot's metadata stays named after the call, but for a refused caller and an exception.
  EXPECT_EQ(ctx.classMetadata, gated || c.outcome == Outcome::kException
                                   ? &sentinelMetadata
                                   : &kServerHatcherClass.methods[slot]);
  EXPECT_EQ(ctx.methodDescriptor, &sentinelDescriptor);  // the entry's, never the skeleton's
  EXPECT_EQ(ctx.resultCode, c.gate == Gate::kError ? kGateFailure : HQ_OK);
  if (c.outcome == Outcome::kBusy) component.lock->hqLockRelease();
  EXPECT_EQ(component.lock->hqLockAcquire(1, 0), HQ_OK) << "the call left the lock held";
  component.lock->hqLockRelease();
}

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (Gate g : {Gate::kOpen, Gate::kRefused, Gate::kAdmitted, Gate::kError})
    for (uint32_t level : {LOG_INFO, LOG_DEBUG, LOG_TRACE})
      for (Outcome o :
           {Outcome::kOk, Outcome::kFail, Outcome::kException, Outcome::kBusy, Outcome::kGone})
        out.push_back({g, level, o});
  return out;
}

INSTANTIATE_TEST_SUITE_P(GateLevelOutcome, SkeletonTable, ::testing::ValuesIn(allCases()));

// A failed call leaves text, array and reference outputs null and value outputs alone.
TEST_F(SkeletonTable, FailureNullsReferenceOutputsOnly) {
  Implementation::answer = 0x80bfc309;
  RuxString* serverId = reinterpret_cast<RuxString*>(0x10);
  RuxString* host = reinterpret_cast<RuxString*>(0x20);
  int32_t port = 77;
  RuxArray available{0, nullptr, RUX_ARRAY_STRING};
  ArgCell cells[kRuxMaxParams] = {};
  cells[1] = ruxArgCell<RUX_ARG_ARRAY>(&available);
  cells[2] = ruxArgCell<RUX_ARG_STRING_OUT>(&serverId);
  cells[3] = ruxArgCell<RUX_ARG_STRING_OUT>(&host);
  cells[4] = ruxArgCell<RUX_ARG_I32_OUT>(&port);
  EXPECT_EQ(skeleton(12, cells), 0x80bfc309u);
  EXPECT_EQ(serverId, nullptr);
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(port, 77);
}

struct SeenArray {
  static inline const RuxArray* available = nullptr;
  static inline uint64_t count = 99;
  static Status run(Component*, CallCtx*, ArgCell* args) {
    available = args[1].value.array;
    count = available ? available->count : 99;
    return HQ_OK;
  }
};

// A null `available` list reaches the method as an empty string array, freed after the call; when
// it cannot be made, its status ends the call before the CALL trace and the outputs are null.
TEST_F(SkeletonTable, NullInputArrayBecomesEmptyForTheCallOnly) {
  skeletons.impl[12] = SeenArray::run;
  RuxString* serverId = reinterpret_cast<RuxString*>(0x10);
  ArgCell cells[kRuxMaxParams] = {};
  cells[1] = ruxArgCell<RUX_ARG_ARRAY>(nullptr);
  cells[2] = ruxArgCell<RUX_ARG_STRING_OUT>(&serverId);
  EXPECT_EQ(skeleton(12, cells), HQ_OK);
  ASSERT_NE(SeenArray::available, nullptr);
  EXPECT_EQ(SeenArray::count, 0u);
  EXPECT_EQ(arrays.freed, std::vector<uint32_t>{RUX_ARRAY_STRING});

  arrays.refuse = HQ_E_NOMEM;
  app->ownLevel = LOG_DEBUG;
  SeenArray::available = nullptr;
  EXPECT_EQ(skeleton(12, cells), HQ_E_NOMEM);
  EXPECT_EQ(SeenArray::available, nullptr);  // not called
  EXPECT_EQ(serverId, nullptr);
  for (const Record& r : records) EXPECT_NE(r.logger, "app") << "no CALL or RETURN trace";
}

}  // namespace
}  // namespace hq
