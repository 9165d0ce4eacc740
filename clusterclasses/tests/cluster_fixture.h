// The cluster classes on a real kernel and the real runtime: both class objects made as their
// module entries make them (every logger recorded, named), registered with the runtime, a caller
// whose gate the test sets, and members in another process played by FakeMember.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clusterclasses/class_module.h"
#include "clusterclasses/class_shapes.h"
#include "hq/cluster_class_desc.h"
#include "hq/hqhatcher.h"
#include "hq/rux_remote.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/comp_ref_use.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/fixed_session.h"

namespace hq::testing {

struct Line {
  std::string logger;
  uint32_t level;
  std::u16string text;
  bool operator==(const Line&) const = default;
};

// Every logger by name records into one list; formatting is the kernel's.
class NamedLoggers final : public LoggerService {
 public:
  explicit NamedLoggers(Logger* real) : real_(real) {}

  // The name is recorded before missing is checked, so a refused name is the last entry in asked
  // and a test can see where loading stopped. A name asked for twice yields the same Named, with
  // ownLevel set again to the current level.
  Logger* hqLoggerByName(const char16_t* name, uint32_t length) override {
    std::string n(name, name + length);
    std::lock_guard lock(mutex_);
    asked.push_back(n);
    if (n == missing) return nullptr;
    auto& logger = loggers_[n];
    if (!logger) logger = std::make_unique<Named>(n, this);
    logger->ownLevel = level;
    return logger.get();
  }
  Logger* hqLoggerByNameEx(const char16_t* name, uint32_t length, StatusSink*) override {
    return hqLoggerByName(name, length);
  }
  Logger* defaultLogger() override { return real_; }
  DiagContext* hqDiagContext(uint32_t) override { return nullptr; }
  void setLevel(const char16_t*, uint32_t, uint32_t) override {}

  // Every logger given out, and those given later, take `value`.
  void setAll(uint32_t value) {
    std::lock_guard lock(mutex_);
    // Kept as well as copied out, because hqLoggerByName gives this value to loggers asked for
    // later.
    level = value;
    for (auto& [name, logger] : loggers_) logger->ownLevel = value;
  }
  std::vector<Line> taken() {
    std::lock_guard lock(mutex_);
    // Leaves lines empty, so each call returns only what was logged since the one before.
    return std::exchange(lines, {});
  }

  std::string missing;
  std::vector<std::string> asked;
  uint32_t level = LOG_OFF;

 private:
  class Named final : public Logger {
   public:
    Named(std::string name, NamedLoggers* owner) : name_(std::move(name)), owner_(owner) {}
    const char16_t* hqLogFormatMsgV(uint32_t id, va_list args) override {
      return owner_->real_->hqLogFormatMsgV(id, args);
    }
    bool hqLogIsEnabled(uint32_t) override { return false; }
    const char16_t* hqLogFormatV(uint32_t r, const char16_t* fmt, uint32_t len,
                                 va_list args) override {
      return owner_->real_->hqLogFormatV(r, fmt, len, args);
    }
    void hqLogWrite(uint32_t level, uint32_t, uint64_t, uint64_t, const char*, const char*,
                    uint32_t, const char16_t* fmtText, const char16_t* msgText) override {
      std::lock_guard lock(owner_->mutex_);
      // fmtText wins when both texts are given; with neither, the line is recorded with empty text
      // instead of being built from a null pointer.
      owner_->lines.push_back({name_, level, fmtText ? fmtText : msgText ? msgText : u""});
    }
    const char* name() const override { return name_.c_str(); }

   private:
    std::string name_;
    NamedLoggers* owner_;
  };

  Logger* real_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Named>> loggers_;
  std::vector<Line> lines;
};

// What a member in another process offers and does; its references count themselves.
struct MemberState {
  bool administration = true;  // ServerAdministration (or SessionAdministration)
  bool information = true;     // ServerInformation
  Status answer = HQ_OK;       // every method's answer
  uint8_t administrator = 1;
  std::atomic<int> live{0};    // references alive
  std::vector<std::pair<RuxUuid, uint16_t>> calls;
  std::mutex mutex;
};

// Deletes itself on the last release, so it must be made with new. The constructor raises live and
// the last release lowers it: a value above zero after a test means some use was not given back.
class FakeMember final : public RuxRemoteInterface {
 public:
  FakeMember(MemberState* state, const RuxUuid& iid) : state_(state), iid_(iid) { ++state_->live; }

  Status addRef(CallCtx*, uint32_t*) override {
    ++uses_;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t*) override {
    if (--uses_ == 0) {
      --state_->live;
      delete this;
    }
    return HQ_OK;
  }
  RuxRemoteInterface* asRemote() override { return this; }
  const RuxUuid& interfaceId() const override { return iid_; }
  // Makes a new object for each granted interface instead of adding a use to this one, so each is
  // counted in live separately. A refusal leaves out untouched.
  Status query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out, uint32_t) override {
    bool admin = iid == clusteradmin::kServerAdministration ||
                 iid == clusteradmin::kSessionAdministration;
    bool info = iid == clusteradmin::kServerInformation;
    if ((admin && !state_->administration) || (info && !state_->information) || (!admin && !info))
      return HQ_E_RUX_NO_INTERFACE;
    *out = new FakeMember(state_, iid);
    return HQ_OK;
  }
  Status call(CallCtx*, uint16_t index, RuxRemoteValue* values, uint32_t count, uint32_t,
              RuxRemoteFault*) override {
    {
      std::lock_guard lock(state_->mutex);
      // Recorded before the answer is chosen, so a test finds the call here even when answer makes
      // it fail. A failing answer then returns with no output value filled.
      state_->calls.push_back({iid_, index});
    }
    if (state_->answer != HQ_OK) return state_->answer;
    for (uint32_t i = 0; i < count; ++i) {
      if (values[i].kind == RUX_ARG_ARRAY_OUT) {
        values[i].strings = {u"one", u"two"};
        values[i].reals = {1.5, 2.5};
      }
      if (values[i].kind == RUX_ARG_BOOL_OUT) values[i].flag = state_->administrator;
      // The new object starts with one use, which whoever receives the values has to release;
      // until then live stays above zero, and TearDown checks for that.
      if (values[i].kind == RUX_ARG_INTERFACE_OUT)
        values[i].reference = new FakeMember(state_, ruxclasses::kFilteredList);
    }
    return HQ_OK;
  }

 private:
  MemberState* state_;
  RuxUuid iid_;
  std::atomic<int> uses_{1};
};

class ClusterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel);
    hqKernel = kernel.get();
    loggers = std::make_unique<NamedLoggers>(kernel->loggerService()->defaultLogger());
    ctx = contextOf(&ownSession);
    // Taken before the test makes any component, so live() counts only the test's own even if the
    // runtime already held some.
    baseline = rux::runtime().objectOps.components().live();
    server = load("hqgroupsrv", kClusterServerShape, "ClusterServer Pool", clusterServerClassUse);
    session = load("hqgroupses", kClusterSessionShape, "ClusterSession Pool",
                   clusterSessionClassUse);
    ASSERT_TRUE(server && session);
    ASSERT_EQ(ctx.objOps->registerClass(&ctx, &kClusterServerClass.clsid, serverClass()), HQ_OK);
    ASSERT_EQ(ctx.objOps->registerClass(&ctx, &kClusterSessionClass.clsid, sessionClass()),
              HQ_OK);
    MapAttrs attrs;
    adminObjects = hqKernel->hqMapCreate(&attrs, nullptr, "ClusterAdminObjs");
    ASSERT_TRUE(adminObjects);
  }
  // The classes leave the runtime before their modules are destroyed, and the kernel goes last. A
  // test must have ended its components and released its interfaces by now, as both counts are
  // expected to be zero.
  void TearDown() override {
    adminObjects->release();
    ctx.objOps->unregisterClass(&ctx, &kClusterServerClass.clsid);
    ctx.objOps->unregisterClass(&ctx, &kClusterSessionClass.clsid);
    server->destroy();
    session->destroy();
    endContext(&ctx, ownSession);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(member.live.load(), 0);
    hqKernel = nullptr;
    kernel.reset();
  }

  HatcherClassModule* load(const char* name, const ClusterClassShape& shape, const char* pool,
                           void (*use)(ClusterClass*)) {
    ExtContext context{hqKernel, nullptr, name};
    return static_cast<HatcherClassModule*>(
        clusterModuleEntry(&context, loggers.get(), shape, pool, use, &contexts));
  }
  RuxClassObject* serverClass() { return server->classObject(0); }
  RuxClassObject* sessionClass() { return session->classObject(0); }

  // A context whose caller the gate admits or refuses as `caller.administrator` says; the
  // session it was bound to goes to *own, for endContext.
  CallCtx contextOf(RuxSession** own) {
    CallCtx out;
    rux::Session* s = rux::Session::create("tester");
    EXPECT_NE(s, nullptr);
    if (s) rux::bindContext(&out, s, true);
    *own = out.session;
    // The bind is done on a real session, then the gate's caller takes its place. Code reading the
    // context's session sees caller, and the bound session is kept only in *own.
    out.session = &caller;
    return out;
  }
  void endContext(CallCtx* c, RuxSession* own) {
    // The bound session has to be back before the context ends; otherwise hqRuxCtxEnd would find
    // the fixture's caller there, which was never bound.
    c->session = own;
    hqRuxCtxEnd(c);
  }
  uint64_t live() const { return rux::runtime().objectOps.components().live() - baseline; }

  // A new component of `clsid` bound to the member (null: none) and the map (null: none).
  CompRef* make(const RuxUuid& clsid, bool withMember = true, bool withMap = true) {
    CompRef* ref = nullptr;
    EXPECT_EQ(ctx.objOps->createByClsid(&ctx, &clsid, &ref), HQ_OK);
    if (!ref) return nullptr;
    RuxInterface* wrapped = withMember ? new FakeMember(&member, clsid == kClusterServerClass.clsid
                                                                    ? clusteradmin::kServerAdministration
                                                                    : clusteradmin::kSessionAdministration)
                                       : nullptr;
    ClusterInitRecord init{&member, withMap ? adminObjects : nullptr, wrapped};
    EXPECT_EQ(ref->classObject->init(ref, &ctx, &init), HQ_OK);
    // Gives back the test's own use from new; from here the FakeMember lives only by the uses the
    // component took.
    if (wrapped) wrapped->release(&ctx, nullptr);
    return ref;
  }
  // Its interface `iid` in process, the creator's use handed to it.
  RuxInterface* handOut(CompRef* ref, const RuxUuid& iid) {
    RuxInterface* itf = nullptr;
    EXPECT_EQ(ctx.ctxOps->queryInterfaceOut(ref, &ctx, &iid, &itf), HQ_OK);
    // The query adds a use for the interface and this drops the creator's, so the count stays
    // level: 3 before and 3 after for a component entered in the map. The caller then owns only
    // itf and must not drop the creator's use again.
    hqRuxDropCompRefUse(&ctx, ref);
    return itf;
  }
  // The runtime's call of `slot` on `ref`, as a remote caller's would come.
  Status invoke(CompRef* ref, const RuxClassDesc& cls, size_t row, uint16_t index,
                std::vector<ArgCell> cells) {
    CallRecord record;
    record.compRef = ref;
    record.interfaceIndex = static_cast<int16_t>(row);
    record.methodIndex = static_cast<int16_t>(index);
    record.argCount = static_cast<uint16_t>(cells.size());
    record.cells = cells.data();
    // row and index name a method within its interface; ruxSlotAt turns them into the single slot
    // number that invoke takes. cells is a by-value parameter, so the array the record points to
    // stays valid through the call.
    int slot = ruxSlotAt(cls, row, index);
    ref->classObject->invoke(static_cast<size_t>(slot), &record, &ctx);
    return record.result;
  }
  size_t entries(uint32_t kind) {
    size_t n = 0;
    // Null starts the walk and each node leads to the next. With one server and two sessions
    // entered, CLUSTER_ADMIN_SESSION gives 2.
    for (MapNode* node = adminObjects->hqMapFirst(nullptr); node;
         node = adminObjects->hqMapFirst(node))
      n += node->kind == kind ? 1 : 0;
    return n;
  }
  std::u16string pointerText(const void* p) {
    // Formatted by the same kernel logger that Named forwards to, so an address in an expected
    // line is spelled as in the recorded one. The 2 is the length of the format.
    return hqLogFormat(kernel->loggerService()->defaultLogger(), u"%p", 2, p);
  }

  KernelHandle kernel;
  // The modules read their type-library entries from the runtime the tests call.
  RuxFactoryCell contexts{&rux::runtime().sessionFactory};
  std::unique_ptr<NamedLoggers> loggers;
  FixedSession caller{u"tester", 1};
  RuxSession* ownSession = nullptr;
  CallCtx ctx;
  uint64_t baseline = 0;
  HatcherClassModule* server = nullptr;
  HatcherClassModule* session = nullptr;
  HostMap* adminObjects = nullptr;
  MemberState member;
};

}  // namespace hq::testing
