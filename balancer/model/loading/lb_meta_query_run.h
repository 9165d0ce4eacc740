// One metadata query of the cluster loading: the metadata interface of the call context, the
// query texts as runtime strings, the call, and the answer read by hqeomres into a result set
// that the processor keeps while a loader works on it.
#pragma once

#include <cstdint>
#include <string_view>

#include "balancer/model/records/lb_records.h"
#include "hq/call_ctx.h"
#include "hq/status.h"
#include "hq/status_sink.h"

namespace hq {

struct TypedOptionGroup;

// Runs the query of `type` with the options text and, on success, parks the set in the
// processor's loadResultSet and loadResultCount, logged at TRACE with the passwords masked.
// LB_E_METADATA_QUERY_FAILED when the interface, the call or the server's error count fails,
// LB_E_METADATA_INVALID when hqeomres is missing or refuses the answer, HQ_E_METADATA_NOT_FOUND
// when the answer holds no object. The set is freed by lbMetaResultsFree.
Status lbMetaQueryRun(LbProcessor* processor, CallCtx* ctx, std::u16string_view type,
                      std::u16string_view options);
// Frees the set the processor keeps (when a query made it) and clears the fields.
void lbMetaResultsFree(LbProcessor* processor);
// Writes the set to the initialization logger at TRACE, passwords masked.
void lbMetaResultsLog(LbProcessor* processor, TypedOptionGroup* const* set);

}  // namespace hq
