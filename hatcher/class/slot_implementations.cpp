// Every slot reaches its work here: the core's for the hatcher's own methods, the runtime's
// generic server services for the standard ones it delegates (standard_delegation.h).
#include "hatcher/class/slot_implementations.h"

#include <utility>

#include "hatcher/class/component.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/standard_delegation.h"
#include "hatcher/core/hatcher_administration.h"
#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/activity/launched_server_activity.h"
#include "hatcher/core/balancing/lb_forwarders.h"
#include "hatcher/core/operator/operator_admin.h"
#include "hatcher/core/launching/start_server.h"

namespace hq {
namespace {

// The caller of StartServer is in the process: its cell carries the start request itself.
Status startServer(Component* component, CallCtx* ctx, ArgCell* args) {
  return shtcStartServer(component, ctx, static_cast<ShtcStartRequest*>(args[0].value.out));
}

// A parameter as an implementation takes it: a UUID as a pointer to the cell's own copy, any
// other kind as the cell carries it.
template <uint32_t Kind>
auto parameter(ArgCell& cell) {
  if constexpr (Kind == RUX_ARG_UUID) return static_cast<const RuxUuid*>(&cell.value.uuid);
  else return ruxArgValue<Kind>(cell);
}

// Slot `Slot` calling `Work` with its parameters in the order the class describes them; the
// compiler checks the implementation's declaration against the description.
template <uint32_t Slot, auto Work>
Status described(Component* component, CallCtx* ctx, ArgCell* args) {
  static constexpr const RuxMethodDesc& kMethod = kServerHatcherClass.methods[Slot];
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return Work(component, ctx, parameter<kMethod.params[I].kind>(args[I])...);
  }(std::make_index_sequence<kMethod.paramCount()>{});
}

constexpr std::array<ShtcImplementation, 48> make() {
  std::array<ShtcImplementation, 48> table{};
  table[0] = described<0, shtcLbAddLoadBalancer>;
  table[1] = described<1, shtcLbServerChanged>;
  table[2] = described<2, shtcLbGetServerProperties>;
  table[3] = described<3, shtcLbInfoChanged>;
  table[4] = described<4, shtcLbPing>;
  table[5] = described<5, shtcLbGetLoadBalanceId>;
  table[6] = described<6, shtcLbHtcStartServer>;
  table[7] = described<7, shtcLbGetResponseTime>;
  table[8] = startServer;
  table[9] = described<9, shtcRefresh>;
  table[10] = described<10, shtcKillSpawnedServer>;
  table[11] = described<11, shtcLbAddClusterLoadBalancer>;
  table[12] = described<12, shtcLbGetRedirectInstance>;
  table[13] = described<13, shtcLbGetListenPort>;
  table[14] = described<14, shtcInfoListDefinedServers>;
  table[15] = described<15, shtcInfoListLaunchedServers>;
  table[16] = described<16, shtcInfoListAbandonedServers>;
  table[17] = described<17, shtcInfoGetSpawnedServer>;
  table[18] = described<18, shtcInfoGetPersistentServerAdmin>;
  table[19] = described<19, shtcDelegListClients>;
  table[20] = described<20, shtcResetPerformanceCounters>;
  table[21] = described<21, shtcDelegStopServer>;
  table[22] = described<22, shtcDelegDeferredStopServer>;
  table[23] = described<23, shtcDelegPauseServer>;
  table[24] = described<24, shtcDelegContinueServer>;
  table[25] = described<25, shtcCacheFlush>;
  table[26] = described<26, shtcDelegListCategories>;
  table[27] = described<27, shtcDelegUseCategory>;
  table[28] = described<28, shtcDelegIsAdministrator>;
  table[29] = described<29, shtcDelegClearRuxServerAppender>;
  table[30] = described<30, shtcDelegGetRuxServerAppenderView>;
  table[31] = described<31, shtcDelegGetStreamLogCfg>;
  table[32] = described<32, shtcDelegSetStreamLogCfg>;
  table[33] = described<33, shtcLsaClientIn>;
  table[34] = described<34, shtcLsaClientOut>;
  table[35] = described<35, shtcLsaCost>;
  table[36] = described<36, shtcLsaProcessIdentifier>;
  table[37] = described<37, shtcLsaGetServerURI>;
  table[38] = described<38, shtcLsaClientDisconnect>;
  table[39] = described<39, shtcLsaReturnReconnectPort>;
  table[40] = described<40, shtcLsaEndReconnect>;
  table[41] = described<41, shtcLsaGetClientUserName>;
  table[42] = described<42, shtcInfoGetClusterInstance>;
  table[43] = described<43, shtcInfoListClusters>;
  table[44] = described<44, shtcLbGetRunningInstances>;
  table[45] = described<45, shtcRefreshApplicationServer>;
  table[46] = described<46, shtcLbGetRedirectInstanceByResource>;
  table[47] = described<47, shtcLsaGetListenParameters>;
  return table;
}

constexpr std::array<ShtcImplementation, 48> kImplementations = make();

}  // namespace

const std::array<ShtcImplementation, 48>& shtcImplementations() { return kImplementations; }

}  // namespace hq
