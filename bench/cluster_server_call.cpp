// ClusterServer.IsAdministrator through the class beside the same call on the member it wraps,
// with logging off and with every logger at TRACE (records formatted and written to /dev/null).
// Through the class the call takes the road of a remote caller's: the class object's invoke stub,
// the skeleton (the administrator gate, the ARM records and CALL/RETURN traces, the component
// lock), the forwarding to the member and the conversion of its answer. The member is played in
// this process and answers at once, so the ratio printed at the end is the class's own cost per
// call, not a network hop's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "clusterclasses/class_module.h"
#include "clusterclasses/class_shapes.h"
#include "hq/cluster_class_desc.h"
#include "hq/hqhatcher.h"
#include "hq/rux_remote.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/fixed_session.h"

namespace {

using namespace hq;
using Clock = std::chrono::steady_clock;

constexpr size_t kIsAdministratorSlot = 11;
constexpr uint16_t kIsAdministratorIndex = clusteradmin::method::kIsAdministrator;
constexpr size_t kServerInformationRow = 2;
static_assert(ruxSlotAt(kClusterServerClass, kServerInformationRow, kIsAdministratorIndex) ==
              kIsAdministratorSlot);

// A member in another process as the class sees it: its ServerInformation answers at once.
class Member final : public RuxRemoteInterface {
 public:
  explicit Member(const RuxUuid& iid) : iid_(iid) {}
  Status addRef(CallCtx*, uint32_t*) override {
    ++uses_;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t*) override {
    if (--uses_ == 0) delete this;
    return HQ_OK;
  }
  RuxRemoteInterface* asRemote() override { return this; }
  const RuxUuid& interfaceId() const override { return iid_; }
  Status query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out, uint32_t) override {
    if (!(iid == clusteradmin::kServerAdministration) && !(iid == clusteradmin::kServerInformation))
      return HQ_E_RUX_NO_INTERFACE;
    *out = new Member(iid);
    return HQ_OK;
  }
  Status call(CallCtx*, uint16_t, RuxRemoteValue* values, uint32_t count, uint32_t,
              RuxRemoteFault*) override {
    for (uint32_t i = 0; i < count; ++i)
      if (values[i].kind == RUX_ARG_BOOL_OUT) values[i].flag = 1;
    return HQ_OK;
  }

 private:
  RuxUuid iid_;
  std::atomic<int> uses_{1};
};

// The class module as srvhatch loads it, one ClusterServer component bound to a member, and an
// administrator's call context; made on first use and ended by main.
struct Bench {
  static Bench& get() {
    static Bench bench;
    return bench;
  }

  Bench() {
    if (const char* why = start()) problem = why;
  }

  const char* start() {
    KernelConfig config;
    config.rootLevel = LOG_OFF;
    config.logFile = "/dev/null";
    kernel = createHostKernel(config);
    if (!kernel) return "no kernel";
    hqKernel = kernel.get();
    ExtContext context{hqKernel, nullptr, "hqgroupsrv"};
    RuxFactoryCell contexts{&rux::runtime().sessionFactory};
    module = static_cast<HatcherClassModule*>(
        clusterModuleEntry(&context, kernel->loggerService(), kClusterServerShape,
                           "ClusterServer Pool", clusterServerClassUse, &contexts));
    if (!module) return "the ClusterServer module did not start";
    rux::Session* own = rux::Session::create("bench");
    if (!own) return "no session";
    rux::bindContext(&ctx, own, true);
    ownSession = ctx.session;
    ctx.session = &caller;
    RuxClassObject* cls = module->classObject(0);
    if (ctx.objOps->registerClass(&ctx, &kClusterServerClass.clsid, cls) != HQ_OK)
      return "the class cannot be registered";
    if (ctx.objOps->createByClsid(&ctx, &kClusterServerClass.clsid, &ref) != HQ_OK)
      return "no component";
    auto* wrapped = new Member(clusteradmin::kServerAdministration);
    wrapped->query(&ctx, clusteradmin::kServerInformation, &member, 0);
    ClusterInitRecord init{nullptr, nullptr, wrapped};
    Status status = cls->init(ref, &ctx, &init);
    wrapped->release(&ctx, nullptr);
    return status == HQ_OK ? nullptr : "Init failed";
  }

  void end() {
    if (member) member->release(&ctx, nullptr);
    if (ref) ref->classObject->finalRelease(&ctx, ref);
    if (module) {
      ctx.objOps->unregisterClass(&ctx, &kClusterServerClass.clsid);
      module->destroy();
    }
    if (ownSession) {
      ctx.session = ownSession;
      hqRuxCtxEnd(&ctx);
    }
    hqKernel = nullptr;
    kernel.reset();
  }

  void setLevel(uint32_t level) { kernel->loggerService()->setLevel(u"", 0, level); }

  // Through the class: the call record a remote caller's call becomes.
  bool throughClass() {
    uint8_t administrator = 0;
    ArgCell cell;
    cell.kind = RUX_ARG_BOOL_OUT;
    cell.direction = RUX_DIR_OUT;
    cell.value.out = &administrator;
    CallRecord record;
    record.compRef = ref;
    record.interfaceIndex = kServerInformationRow;
    record.methodIndex = kIsAdministratorIndex;
    record.argCount = 1;
    record.cells = &cell;
    ref->classObject->invoke(kIsAdministratorSlot, &record, &ctx);
    return record.result == HQ_OK && administrator == 1;
  }

  // The member directly, as the class forwards to it.
  bool direct() {
    RuxRemoteValue value;
    value.kind = RUX_ARG_BOOL_OUT;
    return member->call(&ctx, kIsAdministratorIndex, &value, 1, 0, nullptr) == HQ_OK &&
           value.flag == 1;
  }

  KernelHandle kernel;
  HatcherClassModule* module = nullptr;
  testing::FixedSession caller{u"bench", 1};  // an administrator
  RuxSession* ownSession = nullptr;
  CallCtx ctx;
  CompRef* ref = nullptr;
  RuxRemoteInterface* member = nullptr;
  std::string problem;
  double nanoseconds[2][2] = {};  // [logging off, TRACE][through the class, direct]
};

template <bool (Bench::*Call)()>
void measure(benchmark::State& state, int level, int way) {
  Bench& bench = Bench::get();
  if (!bench.problem.empty()) return state.SkipWithError(bench.problem.c_str());
  bench.setLevel(level ? LOG_TRACE : LOG_OFF);
  auto begun = Clock::now();
  for (auto _ : state)
    if (!(bench.*Call)()) return state.SkipWithError("the call failed");
  bench.nanoseconds[level][way] =
      std::chrono::duration<double, std::nano>(Clock::now() - begun).count() / state.iterations();
  bench.setLevel(LOG_OFF);
}

void BM_ThroughClassLoggingOff(benchmark::State& state) {
  measure<&Bench::throughClass>(state, 0, 0);
}
BENCHMARK(BM_ThroughClassLoggingOff);

void BM_DirectLoggingOff(benchmark::State& state) { measure<&Bench::direct>(state, 0, 1); }
BENCHMARK(BM_DirectLoggingOff);

void BM_ThroughClassAtTrace(benchmark::State& state) {
  measure<&Bench::throughClass>(state, 1, 0);
}
BENCHMARK(BM_ThroughClassAtTrace);

void BM_DirectAtTrace(benchmark::State& state) { measure<&Bench::direct>(state, 1, 1); }
BENCHMARK(BM_DirectAtTrace);

void printRatios() {
  const auto& ns = Bench::get().nanoseconds;
  const char* names[] = {"logging off", "at TRACE"};
  std::printf("\nClusterServer.IsAdministrator, per call\n");
  for (int level = 0; level < 2; ++level) {
    if (!ns[level][0] || !ns[level][1]) continue;
    std::printf("  %-11s through the class: %8.0f ns, member directly: %6.0f ns, ratio %.1f\n",
                names[level], ns[level][0], ns[level][1], ns[level][0] / ns[level][1]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  flushLogWriters();
  printRatios();
  Bench::get().end();
  return 0;
}
