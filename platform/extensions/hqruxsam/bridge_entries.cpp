/*
 * Calls a conversation's entries in a fixed order and turns what each leaves behind into one
 * BridgeOutcome. findServer runs first, and the other entries are read from the conversation only
 * after it. obtainServer is called from resumeBridgeEntries, so a parked conversation comes back
 * in there without repeating findServer or reply.
 */
#include "platform/extensions/hqruxsam/bridge_entries.h"

#include "hq/rux.h"

namespace hq {
namespace {

// True when an entry's result ends the conversation, with how in *outcome.
bool ended(BridgeConversation& conversation, Status status, BridgeOutcome* outcome) {
  // Parking counts only while nothing is decided: with replied or finalStatus set, the tests below
  // decide instead.
  if (status == HQ_E_BRIDGE_PARKED && !conversation.finalStatus && !conversation.replied) {
    *outcome = {BridgeOutcome::Parked, 0};
    return true;
  }
  // Tested before finalStatus, so a client that already has its answer is not refused as well.
  if (status == HQ_E_NO_MORE || conversation.replied) {
    *outcome = {BridgeOutcome::Answered, 0};
    return true;
  }
  if (conversation.finalStatus || status) {
    *outcome = {BridgeOutcome::Refused, conversation.finalStatus ? conversation.finalStatus : status};
    return true;
  }
  return false;
}

BridgeOutcome runEntry(BridgeConversation& conversation, BridgeEntry entry,
                       BridgeContextSource& contexts, bool* goOn) {
  Status status = HQ_OK;
  CallCtx* ctx = contexts.context(&status);
  BridgeOutcome outcome{BridgeOutcome::Unanswered, 0};
  *goOn = false;
  // goOn is already false, so a missing context ends the run before the entry is called.
  if (!ctx) return {BridgeOutcome::Refused, status ? status : HQ_E_RUX_SESSION_UNAVAILABLE};
  *goOn = !ended(conversation, entry(&conversation, ctx), &outcome);
  return outcome;
}

}  // namespace

BridgeOutcome runBridgeEntries(BridgeConversation& conversation, StatusSink* sink,
                               BridgeContextSource& contexts) {
  BridgeOutcome outcome{BridgeOutcome::Unanswered, 0};
  if (conversation.finalStatus) return {BridgeOutcome::Refused, conversation.finalStatus};
  if (!conversation.findServer) return outcome;
  if (ended(conversation, conversation.findServer(&conversation, sink), &outcome)) return outcome;
  bool goOn = true;
  // An old client of a cluster may be sent elsewhere: the reply decides before a launch here.
  if (conversation.reply) {
    outcome = runEntry(conversation, conversation.reply, contexts, &goOn);
    if (!goOn || !conversation.obtainServer) return outcome;
  }
  if (!conversation.obtainServer) return outcome;
  return resumeBridgeEntries(conversation, contexts);
}

BridgeOutcome resumeBridgeEntries(BridgeConversation& conversation, BridgeContextSource& contexts) {
  if (conversation.finalStatus) return {BridgeOutcome::Refused, conversation.finalStatus};
  bool goOn = true;
  BridgeOutcome outcome = runEntry(conversation, conversation.obtainServer, contexts, &goOn);
  if (!goOn) return outcome;
  // Reached only when obtainServer returned 0 and left both finalStatus and replied unset.
  if (conversation.clientAttach) conversation.clientAttach(&conversation);
  return {BridgeOutcome::Waiting, 0};
}

}  // namespace hq
