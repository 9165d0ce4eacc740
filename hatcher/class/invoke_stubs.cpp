// Slot 5 (LoadBalanceID.Get) leaves the use count alone; the LaunchedServerActivity slots keep
// the calling session's activity figures.
#include "hatcher/class/invoke_stubs.h"

#include "hatcher/class/class_slots.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/stub_activity.h"

namespace hq {
namespace {

// Null selects the class's own slots.
ShtcSlots* dispatchTo = nullptr;

struct Hooks {
  // Asked for at call time rather than stored in the table, so the constant stubs can be pointed
  // at another dispatch.
  static ShtcSlots* slots() { return dispatchTo ? dispatchTo : shtcClassSlots(); }
  static bool activityBegin(CallCtx* ctx, double start, Status* answer) {
    return shtcActivityBegin(ctx, start, answer);
  }
  static void activityEnd(CallCtx* ctx, double start, double end) {
    shtcActivityEnd(ctx, start, end);
  }
};

using Stubs = RuxInvokeStubs<kServerHatcherClass, Hooks>;
// Two reference entries and 48 method slots make 50.
static_assert(Stubs::kCount == kShtcStubCount);
// Stops the build if the description ever gives slot 8 a stub, which would fill entry 10.
static_assert(kServerHatcherClass.methods[8].stub == RuxStubVariant::kNone);
constexpr std::array<ShtcStub, kShtcStubCount> kStubs = Stubs::table();

}  // namespace

const std::array<ShtcStub, kShtcStubCount>& shtcInvokeStubs() { return kStubs; }

// Passing null brings back the class's own dispatch. The pointer is not owned, so the slots must
// outlive their use here.
void shtcInvokeStubsUse(ShtcSlots* slots) { dispatchTo = slots; }

}  // namespace hq
