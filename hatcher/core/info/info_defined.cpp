// ListDefinedServers: the servers of the configuration's listen ports, in list order, without
// reconnect definitions; with access security on, only those the caller may read the metadata
// of (an administrator reads all).
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/server_class_id.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/info/info_arrays.h"
#include "hatcher/core/info/info_call.h"
#include "hatcher/core/info/info_filter.h"
#include "hatcher/core/info/info_permission.h"
#include "hatcher/core/start/listen_port.h"

namespace hq {
namespace {

// These values index the type list given to InfoArrays and the outputs given to handOut, so all
// three must keep the same order.
enum DefinedColumn : uint32_t { kDefinedLogical, kDefinedServer, kDefinedClass };

// The row is committed only after its three columns are set, so a failed string leaves the row
// count unchanged.
Status appendDefinition(InfoArrays& arrays, const ServerDef* def) {
  Status status = arrays.setString(kDefinedLogical, def->logicalServerName, def->logicalServerNameLength);
  if (status == HQ_OK) status = arrays.setString(kDefinedServer, def->name, def->nameLength);
  if (status != HQ_OK) return status;
  uint8_t classId[16];
  shtcServerClassId(def, classId);
  arrays.setUuid(kDefinedClass, classId);
  arrays.commitRow();
  return HQ_OK;
}

// Uses the upper-case names kept in the definition, so no name is converted per server during the
// walk.
bool passes(const InfoFilter& filter, const ServerDef* def) {
  return filter.passesUpper(def->logicalServerNameUpper, def->logicalServerNameUpperLength,
                            def->nameUpper, def->nameUpperLength);
}

// Under the port list lock. *own tells a status of the method's own (a permission the runtime
// could not answer) from the runtime's.
Status walkPorts(InfoCall& call, const InfoFilter& filter, InfoArrays& arrays, bool* own) {
  bool secured = call.state()->accessSecurity;
  for (ListenPort* port = call.config()->listenPorts; port; port = port->next) {
    // The arrays are sized once from serverDefCount and do not grow here, so this bound keeps a
    // row from being written past their end. With a count of 3, the walk appends nothing after the
    // third row.
    for (ServerDef* def = port->servers; def && arrays.rows() < arrays.size(); def = def->next) {
      if (def->isReconnect || !passes(filter, def)) continue;
      bool granted = true;
      // Asked after the reconnect and filter tests, so a permission query is spent only on a
      // server that would otherwise be listed.
      if (secured) {
        if (Status status = shtcInfoMayReadDefinition(call, def, &granted)) {
          *own = true;
          return status;
        }
      }
      if (!granted) continue;
      if (Status status = appendDefinition(arrays, def)) return status;
    }
  }
  return HQ_OK;
}

}  // namespace

Status shtcInfoListDefinedServers(Component* component, CallCtx* ctx, RuxString* serverFilter,
                                  RuxArray** logicalServers, RuxArray** serverComponents,
                                  RuxArray** serverClasses) {
  *logicalServers = *serverComponents = *serverClasses = nullptr;
  // Declared first and so destroyed last: the configuration lock stays held until the arrays and
  // the filter are gone.
  InfoCall call(component, ctx);
  InfoFilter filter;
  // Must come before the filter is made, which takes its memory from the state's pool.
  if (!call.state()) return call.fail(SHTC_E_CONFIG_BUSY);
  if (filter.make(call.state()->pool, serverFilter) != HQ_OK) return call.postAndFail(HQ_E_NOMEM);
  if (Status status = call.holdConfig(InfoCall::Busy::kPost)) return call.fail(status);
  HatcherConfig* config = call.config();
  InfoArrays arrays(ctx, {RUX_ARRAY_STRING, RUX_ARRAY_STRING, RUX_ARRAY_UUID});
  // A negative count becomes 0; cast directly, -1 would ask for 18446744073709551615 elements.
  if (Status status = arrays.make(uint64_t(config->serverDefCount > 0 ? config->serverDefCount : 0)))
    return status;
  if (Status status = config->listenPortLock->hqLockAcquire(0, 1)) return call.fail(status);
  bool own = false;
  Status status = walkPorts(call, filter, arrays, &own);
  // Released before handOut, which works only on the copied rows and no longer reads a definition.
  config->listenPortLock->hqLockRelease();
  if (status == HQ_OK) status = arrays.handOut({logicalServers, serverComponents, serverClasses});
  // Only a permission status raised by the walk still has to fail the call; statuses from the
  // array and string work are returned as they came.
  return status == HQ_OK || !own ? status : call.fail(status);
}

}  // namespace hq
