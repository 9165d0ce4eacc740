#include "hatcher/class/class_interfaces.h"

#include <atomic>
#include <new>

#include "hatcher/class/server_hatcher_desc.h"
#include "runtime/rux/comp_ref_use.h"

namespace hq {
namespace {

class InterfaceRef final : public RuxInterface {
 public:
  explicit InterfaceRef(CompRef* ref) : ref_(ref) { ref_->useCount.fetch_add(1); }

  Status addRef(CallCtx*, uint32_t* count) override {
    uint64_t now = uses_.fetch_add(1) + 1;
    if (count) *count = static_cast<uint32_t>(now);
    return HQ_OK;
  }

  Status release(CallCtx* ctx, uint32_t* count) override {
    uint64_t now = uses_.fetch_sub(1) - 1;
    if (count) *count = static_cast<uint32_t>(now);
    if (now) return HQ_OK;
    hqRuxDropCompRefUse(ctx, ref_);
    delete this;
    return HQ_OK;
  }

 private:
  ~InterfaceRef() = default;
  CompRef* ref_;
  std::atomic<uint64_t> uses_{1};
};

}  // namespace

bool shtcClassHasInterface(const RuxUuid& iid) { return ruxRowOf(kServerHatcherClass, iid) >= 0; }

RuxInterface* shtcInterfaceRefNew(CompRef* ref) { return new (std::nothrow) InterfaceRef(ref); }

}  // namespace hq
