/*
 * Answers from the class description, given to the shared templates as a template argument, so no
 * separate interface list is kept here.
 */
#include "hatcher/class/com/error_info_support.h"

#include "hatcher/class/server_hatcher_desc.h"
#include "runtime/com/com_error_info_support.h"

namespace hq {

com::HRESULT shtcInterfaceSupportsErrorInfo(com::REFIID iid) {
  return comInterfaceSupportsErrorInfo<kServerHatcherClass>(iid);
}

com::IUnknown* shtcErrorInfoNew(ComInner* inner) {
  return comErrorInfoNew<kServerHatcherClass>(inner);
}

}  // namespace hq
