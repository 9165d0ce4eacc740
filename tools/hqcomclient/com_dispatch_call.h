// One method of a COM object called by name, as a late-bound client calls it: the interface that
// has the method (QueryInterface), its member id (GetIDsOfNames), then Invoke with the
// arguments the type library describes.
#pragma once

#include <string>
#include <vector>

#include "hq/com/com_type_library.h"

namespace hqcomclient {

struct ComCallOutcome {
  int exitCode = 0;                // 0 done, 1 the call failed, 2 the arguments do not fit
  std::vector<std::string> lines;  // the outputs (exit 0) or why it did not work
};

// `object` is any interface of the object; `library` its type library, or null when none is
// registered (the name is then asked of `object` alone).
ComCallOutcome callByName(hq::com::IDispatch* object, const hq::com::ComTypeLibDesc* library,
                          const std::string& method, const std::vector<std::string>& arguments);

// The HRESULT's line with the description of the thread's error information, taken and cleared.
std::string comFailureWithErrorInfo(hq::com::HRESULT hr);

}  // namespace hqcomclient
