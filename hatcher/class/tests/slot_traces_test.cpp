// The trace records of one slot of each shape, byte for byte: a method without parameters
// (StopServer, Refresh: DEBUG forms only, also at TRACE), a method with TRACE pairs
// (ListClusters, ListClients), and the attribute getter (LoadBalanceIDGet: a DEBUG CALL and a
// TRACE RETURN). Values naming users or hosts are masked when the hatcher hides identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/method_skeleton.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/tests/slot_fixture.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

using testing::kFailure;

using testing::lasting;

RuxString* kNames[] = {lasting(u"alpha"), lasting(u"beta")};
RuxArray kNameArray{2, kNames, RUX_ARRAY_STRING};
RuxString* kUsers[] = {lasting(u"alice")};
RuxArray kUserArray{1, kUsers, RUX_ARRAY_STRING};
RuxString* kHosts[] = {lasting(u"client.example")};
RuxArray kHostArray{1, kHosts, RUX_ARRAY_STRING};
double kTimes[] = {1.5};
RuxArray kTimeArray{1, kTimes, RUX_ARRAY_DATE_TIME};
RuxString* kBalanceId = lasting(u"lb-7");

// The slots' work in these tests: what each stores, then `answer`.
struct FillingWork {
  static inline Status answer = HQ_OK;
  static Status run(Component*, CallCtx* ctx, ArgCell* args) {
    auto out = [&](size_t i, auto* value) {
      *static_cast<decltype(value)*>(args[i].value.out) = value;
    };
    switch (ctx->classMetadata - kServerHatcherClass.methods.data()) {
      case 5: out(0, kBalanceId); break;
      case 19:
        out(0, &kUserArray);
        out(1, &kHostArray);
        out(2, &kTimeArray);
        break;
      case 43: out(0, &kNameArray); break;
    }
    if (answer != HQ_OK) ctx->exceptionText = reinterpret_cast<uint64_t>(u"boom");
    return answer;
  }
};

class SlotTraces : public testing::SlotFixture {
 protected:
  SlotTraces() : SlotFixture(FillingWork::run) {}
  void SetUp() override {
    SlotFixture::SetUp();
    arm->ownLevel = classApp->ownLevel = LOG_WARN;
    session.administrator = 1;
    component.state = &state;
    FillingWork::answer = HQ_OK;
  }

  // The App records of one call of `slot` with the App logger at `level`.
  std::vector<Record> traces(uint32_t slot, uint32_t level) {
    records.clear();
    app->ownLevel = level;
    ArgCell cells[kRuxMaxParams] = {};
    void* locations[kRuxMaxParams] = {};
    const RuxMethodDesc& m = kServerHatcherClass.methods[slot];
    for (size_t i = 0; i < m.paramCount(); ++i) {
      cells[i].kind = m.params[i].kind;
      if (ruxArgIsOutput(m.params[i].kind)) cells[i].value.out = &locations[i];
    }
    EXPECT_EQ(skeleton(slot, cells), FillingWork::answer);
    return appRecords();
  }
  // "{compRef:...}->ServerHatcher::" and the method.
  std::u16string head(std::u16string_view method) {
    return u"{compRef:" + pointerText(&compRef) + u"}->ServerHatcher::" + std::u16string(method);
  }

  HatcherState state{};
};

// Without parameters there are no TRACE forms: at TRACE the plain DEBUG texts are written.
TEST_F(SlotTraces, MethodsWithoutParametersWriteTheirDebugFormsOnly) {
  for (auto [slot, name] : {std::pair{21u, u"StopServer"}, std::pair{9u, u"Refresh"}}) {
    SCOPED_TRACE(slot);
    for (uint32_t level : {LOG_TRACE, LOG_DEBUG})
      EXPECT_EQ(traces(slot, level),
                (std::vector<Record>{{"app", LOG_DEBUG, u"Rux CALL " + head(name) + u"()"},
                                     {"app", LOG_DEBUG, u"Rux RETURN 0=" + head(name) + u"()"}}));
    EXPECT_TRUE(traces(slot, LOG_INFO).empty());
  }
}

// The TRACE CALL header is written with nothing after it; the RETURN pairs show what the method
// stored. A failure writes its DEBUG text with the call's error text instead.
TEST_F(SlotTraces, ListClustersWritesItsTracePairs) {
  EXPECT_EQ(traces(43, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_TRACE, u"Rux CALL " + head(u"ListClusters") + u"():"},
                {"app", LOG_TRACE,
                 u"Rux RETURN 0=" + head(u"ListClusters") + u"(): names=[alpha, beta]"}}));
  EXPECT_EQ(traces(43, LOG_DEBUG),
            (std::vector<Record>{
                {"app", LOG_DEBUG, u"Rux CALL " + head(u"ListClusters") + u"()"},
                {"app", LOG_DEBUG, u"Rux RETURN 0=" + head(u"ListClusters") + u"()"}}));
  FillingWork::answer = kFailure;
  EXPECT_EQ(traces(43, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_TRACE, u"Rux CALL " + head(u"ListClusters") + u"():"},
                {"app", LOG_DEBUG,
                 u"Rux RETURN -2134916338=" + head(u"ListClusters") + u"(): text=boom"}}));
}

// The getter has no TRACE CALL form: its CALL is the DEBUG text, its RETURN the TRACE pair.
TEST_F(SlotTraces, TheLoadBalanceIdGetterCallsAtDebugAndReturnsAtTrace) {
  EXPECT_EQ(traces(5, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_DEBUG, u"Rux CALL " + head(u"LoadBalanceIDGet") + u"()"},
                {"app", LOG_TRACE,
                 u"Rux RETURN 0=" + head(u"LoadBalanceIDGet") + u"(): LoadBalanceID=lb-7"}}));
  FillingWork::answer = kFailure;
  EXPECT_EQ(traces(5, LOG_TRACE),
            (std::vector<Record>{
                {"app", LOG_DEBUG, u"Rux CALL " + head(u"LoadBalanceIDGet") + u"()"},
                {"app", LOG_DEBUG,
                 u"Rux RETURN -2134916338=" + head(u"LoadBalanceIDGet") + u"(): text=boom"}}));
}

// The client list names users and their hosts: masked when the hatcher hides identities.
TEST_F(SlotTraces, ClientListHidesIdentitiesWhenAsked) {
  for (bool hide : {false, true}) {
    state.maskIdentities = hide;
    std::u16string pairs = hide ? u" clients=<user identity> clientHosts=<user identity>"
                                : u" clients=[alice] clientHosts=[client.example]";
    EXPECT_EQ(traces(19, LOG_TRACE),
              (std::vector<Record>{
                  {"app", LOG_TRACE, u"Rux CALL " + head(u"ListClients") + u"():"},
                  {"app", LOG_TRACE,
                   u"Rux RETURN 0=" + head(u"ListClients") + u"():" + pairs +
                       u" enterTimes=[1]"}}));
  }
}

}  // namespace
}  // namespace hq
