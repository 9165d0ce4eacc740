// Reading the entries of a metadata object as the result reader hands it over.
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_machines.h"
#include "hatcher/config/option_reference.h"
#include "runtime/frame/log.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

// Looks up entries of a metadata object by id, reads their values, and follows values to the
// objects or machines they stand for. Absent things come back as null, so lookups can be chained:
// a null object gives a null entry, and lbReferencedObject takes that too. With duplicate ids the
// first entry wins.
TypedOption* lbFindSubItem(const TypedOptionGroup* object, uint32_t id) {
  if (!object) return nullptr;
  for (int32_t i = 0; i < object->entryCount; ++i)
    if (object->entries[i] && object->entries[i]->id == id) return object->entries[i];
  return nullptr;
}

// The item must exist; only an empty value list is answered with null.
const TypedValue* lbFirstValue(const TypedOption* item) { return item->valueCount > 0 ? item->values[0] : nullptr; }

Status lbDupItemText(MemPool* pool, const TypedOption* item, LbText* out) {
  const TypedValue* value = lbFirstValue(item);
  return lbPoolTextCopy(pool, value ? value->text : nullptr, value ? value->textLength : 0, out);
}

TypedOptionGroup* lbReferencedObject(const TypedOption* item, int32_t value) {
  if (!item || value < 0 || value >= item->valueCount) return nullptr;
  return shtcReferencedGroup(item->values[value]);
}

Status lbMachinesOfEntry(LbProcessor* processor, LbAlgorithm* algorithm, StatusSink* sink,
                         const TypedOption* entry, LbArray<LbMachine>* machines) {
  for (int32_t i = 0; i < entry->valueCount; ++i) {
    const TypedValue* value = entry->values[i];
    LbMachine* machine = nullptr;
    Status status = lbMachineLookup(processor, algorithm, sink, value->text, value->textLength, &machine);
    // An unresolved host is skipped, but another failure ends the loop and leaves the machines
    // appended so far in the array.
    if (status == HQ_E_HOST_UNRESOLVED) continue;
    if (status == HQ_OK) status = machines->append(processor->pool, machine);
    if (status != HQ_OK) return status;
  }
  return HQ_OK;
}

TypedOptionGroup* lbConnectionObject(LbProcessor* processor, const TypedOption* item, int32_t value) {
  TypedOptionGroup* object = lbReferencedObject(item, value);
  // The message reads the value's text, so the item must exist and the index be in range, although
  // lbReferencedObject itself tolerates both.
  if (!object) HQ_LOG_MSG(processor->initLogger, LOG_ERROR, LB_MSG_CLUSTER_NOT_FOUND, item->values[value]->text);
  return object;
}

}  // namespace hq
