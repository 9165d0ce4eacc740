// The result reader's one operation (hq/hqeomres.h, readResults): an answer of the metadata
// server as option groups, or the status that says why not, posted to the request's sink.
#pragma once

#include "hq/hqeomres.h"
#include "runtime/options/typed_option_set.h"

namespace hq::eomres {

Status readResults(const EomresRequest& request, TypedOptionGroup*** set, int32_t* groupCount);

}  // namespace hq::eomres
