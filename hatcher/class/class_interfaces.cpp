/*
 * Looks interface IDs up in the class description; the row found selects the in-process reference
 * to build, and a negative row means not carried.
 */
#include "hatcher/class/class_interfaces.h"

#include "hatcher/class/inprocess_ref.h"
#include "hatcher/class/server_hatcher_desc.h"

namespace hq {

bool shtcClassHasInterface(const RuxUuid& iid) { return ruxRowOf(kServerHatcherClass, iid) >= 0; }

RuxInterface* shtcInterfaceRefNew(CompRef* ref, const RuxUuid& iid, ShtcSlots* slots) {
  int row = ruxRowOf(kServerHatcherClass, iid);
  return row < 0 ? nullptr : shtcInProcessNew(static_cast<size_t>(row), ref, slots);
}

}  // namespace hq
