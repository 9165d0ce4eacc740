// The values of a method's CALL and RETURN traces: each parameter as its label and its value in
// a form that depends on its kind.
#pragma once

#include <string>

#include "hq/rux_arg.h"
#include "hq/rux_class_desc.h"

namespace hq {

// Appends label and value; an output is read through its location. With `maskIdentities` the
// values that name a user or a host are replaced.
void ruxTraceValue(std::u16string* text, const RuxParamDesc& param, const ArgCell& cell,
                    bool maskIdentities);

}  // namespace hq
