// What the peer messages change of a machine: its client counts, each change under the machine's
// lock (taken inside the instance lock) and traced on the runtime logger; and the text of a Data
// element of the received message.
#include <algorithm>
#include <iterator>

#include "balancer/algsupport/data/lb_data_xml.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/model/records/lb_record_reads.h"
#include "balancer/processor/peers/lb_peer_update.h"
#include "hq/host_lock.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

int nameLength(const LbMachine* machine) { return int(machine->name.length); }
// Adds delta to the count, never below 0; the count after.
int32_t change(LbMachine* machine, int32_t& count, int32_t delta) {
  if (machine->lock) machine->lock->hqLockAcquire(1, 1);
  count = lbCountAdd(count, delta);
  int32_t now = count;
  if (machine->lock) machine->lock->hqLockRelease();
  return now;
}

// One change of one count, traced as "Host NAME <count> count <how> to N".
struct MachineCountRow {
  int32_t LbMachine::*count;
  const char* countWord;
  int32_t delta;
  bool total;  // a client counted current is counted in the total too
  const char* how;
};

void moveCount(LbProcessor* processor, LbMachine* machine, const MachineCountRow& row) {
  if (row.total) change(machine, machine->totalClients, 1);
  int32_t now = change(machine, machine->*row.count, row.delta);
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_TRACE, "Host %.*s %hs count %hs to %u", nameLength(machine),
              lbMachineNameText(machine), row.countWord, row.how, lbShownCount(now));
}

// By LbMachineCount.
constexpr MachineCountRow kMachineCounts[] = {
    {&LbMachine::pendingClients, "pending", 1, false, "raised"},
    {&LbMachine::pendingClients, "pending", -1, false, "lowered"},
    {&LbMachine::currentClients, "current", 1, true, "raised"},
    {&LbMachine::currentClients, "current", -1, false, "lowered"},
};

}  // namespace

void lbPeerMachineCount(LbProcessor* processor, LbMachine* machine, LbMachineCount what) {
  if (!machine || what >= std::size(kMachineCounts)) return;
  moveCount(processor, machine, kMachineCounts[what]);
}

void lbPeerMachinePendingLower(LbProcessor* processor, LbMachine* machine, int32_t by) {
  if (!machine || by <= 0) return;
  moveCount(processor, machine, {&LbMachine::pendingClients, "pending", -by, false, "set"});
}

void lbPeerMachineInitInfo(LbProcessor* processor, LbMachine* machine, int32_t current, int32_t pending,
                           int32_t total) {
  if (!machine) return;
  if (machine->lock) machine->lock->hqLockAcquire(1, 1);
  machine->pendingClients = lbCountAdd(machine->pendingClients, pending);
  machine->currentClients = lbCountAdd(machine->currentClients, current);
  machine->totalClients = lbCountAdd(machine->totalClients, total);
  int32_t nowCurrent = machine->currentClients;
  int32_t nowPending = machine->pendingClients;
  if (machine->lock) machine->lock->hqLockRelease();
  Logger* logger = processor->runtimeLogger;
  HQ_LOG_TEXT(logger, LOG_TRACE, "Host %.*s current count raised (INITINFO) to %u", nameLength(machine),
              lbMachineNameText(machine), lbShownCount(nowCurrent));
  HQ_LOG_TEXT(logger, LOG_TRACE, "Host %.*s pending count raised (INITINFO) to %u", nameLength(machine),
              lbMachineNameText(machine), lbShownCount(nowPending));
}

Status lbPeerUpdateDataText(LbPeerUpdate* update, const char16_t* name, uint32_t length, LbText* text) {
  *text = LbText{};
  TypedValue* value = nullptr;
  Status status = lbalgParseDataXml(update->processor, update->xml, name, length, HQ_TV_STRING, &value);
  if (status == HQ_OK && !value) status = HQ_E_INVALID_ARG;
  if (status == HQ_OK) status = lbPoolTextCopy(update->processor->pool, value->text, value->textLength, text);
  lbalgFreeDataValue(update->processor, value);
  return status;
}

}  // namespace hq
