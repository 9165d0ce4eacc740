// What the runtime reads of the class to serve remote calls: its description, and the invoke stub
// of a slot.
#include "hatcher/class/invoke_stubs.h"
#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/class/server_hatcher_desc.h"

namespace hq {

const RuxClassDesc& ServerHatcherClass::description() const { return kServerHatcherClass; }

// A slot without a stub (StartServer) cannot be called from outside the process.
void ServerHatcherClass::invoke(size_t slot, CallRecord* record, CallCtx* ctx) {
  ruxInvokeSlot(shtcInvokeStubs(), slot, record, ctx);
}

}  // namespace hq
