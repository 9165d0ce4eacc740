// ISupportErrorInfo of the ServerHatcher's COM objects: which interfaces leave error information
// behind when they fail.
#pragma once

#include "hq/rux_com.h"

namespace hq {

// S_OK for the class's fourteen incoming interfaces, whose failures set the thread's error
// information; S_FALSE for any other.
com::HRESULT shtcInterfaceSupportsErrorInfo(com::REFIID iid);

// The interface map's ISupportErrorInfo row.
com::IUnknown* shtcErrorInfoNew(ComInner* inner);

}  // namespace hq
