// The ServerHatcher's class factory, the COM object a COM client activates the class through:
// CreateInstance makes the process's component and hands out one of its interfaces; LockServer
// counts the client's locks in the runtime.
#pragma once

#include "hq/rux_com.h"

namespace hq {

// The class-factory row's ComWrapperNew; the engine binds it to the class object.
com::IUnknown* shtcClassFactoryNew(ComInner* inner);

// What CreateInstance names itself as in the COM traces.
inline constexpr char16_t kShtcCreateInstanceLabel[] =
    u"(CLSID:ab42b92b-ce51-11e8-8444-005056b2eafc)CF/CreateInstance";

}  // namespace hq
