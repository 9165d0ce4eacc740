// The planned groups as a TypedOptionSet from the caller's pool.
#pragma once

#include <vector>

#include "hq/mem_pool.h"
#include "hq/status.h"
#include "platform/extensions/hqeomres/group_plan.h"
#include "runtime/options/typed_option_set.h"

namespace hq::eomres {

// The null-terminated set (freed with hqTypedOptionSetFree into pool): HQ_OK, or HQ_E_NOMEM with
// nothing left allocated. References carry their groups (hatcher/config/option_reference.h's
// form: a text value whose raw field holds the group, with a byte count of 0).
Status buildSet(MemPool* pool, const std::vector<PlannedGroup>& groups, TypedOptionGroup*** out);

}  // namespace hq::eomres
