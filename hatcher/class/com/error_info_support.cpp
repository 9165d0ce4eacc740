#include "hatcher/class/com/error_info_support.h"

#include "hatcher/class/server_hatcher_desc.h"
#include "runtime/com/com_wrapper.h"

namespace hq {
namespace {

class ShtcErrorInfoSupport final : public ComObject<com::ISupportErrorInfo> {
 public:
  using ComObject::ComObject;
  com::HRESULT InterfaceSupportsErrorInfo(com::REFIID iid) override {
    return shtcInterfaceSupportsErrorInfo(iid);
  }
};

}  // namespace

com::HRESULT shtcInterfaceSupportsErrorInfo(com::REFIID iid) {
  for (const RuxInterfaceDesc& itf : kServerHatcherClass.interfaces)
    if (!itf.outgoing && com::guidOf(itf.iid) == iid) return com::S_OK;
  return com::S_FALSE;
}

com::IUnknown* shtcErrorInfoNew(ComInner* inner) {
  return comWrapperNew<ShtcErrorInfoSupport>(inner);
}

}  // namespace hq
