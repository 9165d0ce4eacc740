// Slots whose work is built reach it here; every other slot reaches the refusing entry of the
// core's pending neighbours until its own work lands.
#include "hatcher/class/slot_implementations.h"

#include "hatcher/class/component.h"
#include "hatcher/core/operator_admin.h"
#include "hatcher/core/pending_neighbours.h"

namespace hq {
namespace {

Status refresh(Component* component, CallCtx* ctx, ArgCell*) {
  return shtcRefresh(component, ctx);
}

Status stopServer(Component* component, CallCtx* ctx, ArgCell*) {
  return shtcStopOwnServer(component->state, ctx);
}

constexpr std::array<ShtcImplementation, 48> make() {
  std::array<ShtcImplementation, 48> table{};
  table.fill(shtcPendingSlot);
  table[9] = refresh;
  table[21] = stopServer;
  return table;
}

constexpr std::array<ShtcImplementation, 48> kImplementations = make();

}  // namespace

const std::array<ShtcImplementation, 48>& shtcImplementations() { return kImplementations; }

}  // namespace hq
