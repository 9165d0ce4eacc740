#include "hatcher/class/com/connection_points.h"

#include "runtime/com/com_guard.h"
#include "runtime/com/com_wrapper.h"

namespace hq {
namespace {

// A failed lookup is reported as a failure of a call on the component.
constexpr uint32_t kStatusKindCall = 1;

class ShtcConnPoints final : public ComObject<com::IConnectionPointContainer> {
 public:
  using ComObject::ComObject;

  // The class has two outgoing interfaces a client names directly; no enumerator is offered.
  com::HRESULT EnumConnectionPoints(com::IEnumConnectionPoints**) override {
    return com::E_NOTIMPL;
  }

  com::HRESULT FindConnectionPoint(com::REFIID iid, com::IConnectionPoint** out) override {
    if (!out) return com::E_POINTER;
    *out = nullptr;
    ComContextGuard guard;
    if (!guard.ok()) return com::E_FAIL;
    ComBinding* binding = fields.inner->binding;
    uint32_t found = 0;
    Status status =
        binding->engine->comFindConnectionPoint(guard.ctx(), binding, iid, out, &found);
    if (status != HQ_OK)
      return binding->engine->comStatusToHresult(guard.ctx(), 0, 0, kStatusKindCall, status, 0,
                                                 nullptr);
    return found ? com::S_OK : com::E_NOINTERFACE;
  }
};

}  // namespace

com::IUnknown* shtcConnPointsNew(ComInner* inner) { return comWrapperNew<ShtcConnPoints>(inner); }

}  // namespace hq
