// ISupportErrorInfo of a class's COM objects, the same for every class module: a failure of one of
// the class's incoming interfaces leaves the thread an error information (the engine sets it when
// it turns the call's status into the HRESULT); no other interface does.
#pragma once

#include "hq/com/com_types.h"
#include "hq/rux_class_desc.h"
#include "hq/rux_com.h"
#include "runtime/com/com_wrapper.h"

namespace hq {

// S_OK when `iid` is one of the incoming interfaces of `Cls`, S_FALSE for any other.
template <const RuxClassDesc& Cls>
com::HRESULT comInterfaceSupportsErrorInfo(com::REFIID iid) {
  for (const RuxInterfaceDesc& itf : Cls.interfaces)
    if (!itf.outgoing && com::guidOf(itf.iid) == iid) return com::S_OK;
  return com::S_FALSE;
}

template <const RuxClassDesc& Cls>
class ComErrorInfoSupport final : public ComObject<com::ISupportErrorInfo> {
 public:
  using ComObject::ComObject;
  com::HRESULT InterfaceSupportsErrorInfo(com::REFIID iid) override {
    return comInterfaceSupportsErrorInfo<Cls>(iid);
  }
};

// The ComWrapperNew of the interface map's ISupportErrorInfo row of `Cls`.
template <const RuxClassDesc& Cls>
com::IUnknown* comErrorInfoNew(ComInner* inner) {
  return comWrapperNew<ComErrorInfoSupport<Cls>>(inner);
}

}  // namespace hq
