// Slots whose work is built reach it here; every other slot reaches the refusing entry of the
// core's pending neighbours until its own work lands.
#include "hatcher/class/slot_implementations.h"

#include <utility>

#include "hatcher/class/component.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/core/launched_server_activity.h"
#include "hatcher/core/operator_admin.h"
#include "hatcher/core/pending_neighbours.h"
#include "hatcher/core/start_server.h"

namespace hq {
namespace {

Status refresh(Component* component, CallCtx* ctx, ArgCell*) {
  return shtcRefresh(component, ctx);
}

Status stopServer(Component* component, CallCtx* ctx, ArgCell*) {
  return shtcStopOwnServer(component->state, ctx);
}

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
  table.fill(shtcPendingSlot);
  table[8] = startServer;
  table[9] = refresh;
  table[21] = stopServer;
  table[33] = described<33, shtcLsaClientIn>;
  table[34] = described<34, shtcLsaClientOut>;
  table[35] = described<35, shtcLsaCost>;
  table[36] = described<36, shtcLsaProcessIdentifier>;
  table[37] = described<37, shtcLsaGetServerURI>;
  table[38] = described<38, shtcLsaClientDisconnect>;
  table[39] = described<39, shtcLsaReturnReconnectPort>;
  table[40] = described<40, shtcLsaEndReconnect>;
  table[41] = described<41, shtcLsaGetClientUserName>;
  table[47] = described<47, shtcLsaGetListenParameters>;
  return table;
}

constexpr std::array<ShtcImplementation, 48> kImplementations = make();

}  // namespace

const std::array<ShtcImplementation, 48>& shtcImplementations() { return kImplementations; }

}  // namespace hq
