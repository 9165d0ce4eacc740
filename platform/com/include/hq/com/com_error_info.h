// COM error information: one IErrorInfo per thread, set by the callee of a failing call and taken
// by its caller.
#pragma once

#include <string_view>

#include "hq/com/com_types.h"

namespace hq::com {

// Replaces the thread's error information (null clears it); the thread takes a reference of
// its own. `reserved` must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the thread's error information and clears it: S_FALSE with null when none is set.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

// A new error-information object (one reference, the caller's) with the interface whose method
// failed, the source (a ProgID-like name) and the description.
HRESULT comNewErrorInfo(REFGUID iid, std::u16string_view source, std::u16string_view description,
                        IErrorInfo** out);

}  // namespace hq::com
