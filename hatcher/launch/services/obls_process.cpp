// Process start through hqels and the child's process entries.
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/services/obls_process.h"

#include <atomic>
#include <cstring>
#include <string>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_list.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/children/child_texts.h"
#include "hatcher/launch/launch_request.h"
#include "hatcher/launch/launch_service.h"
#include "hatcher/launch/services/obls_standard_user.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hatcher/launch/launch_client.h"
#include "hq/hqequ.h"
#include "hq/identity_service.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_value.h"

namespace hq {
namespace {

// The list's entries as the extension's pairs, in an array from the pool; the texts stay the
// list's.
Status exportPairs(OptionList* list, MemPool* pool, const ElsPair** pairs, uint32_t* count) {
  OptionExport* records = nullptr;
  uint32_t n = 0;
  Status status = shtcOptionExport(list, pool, &records, &n);
  if (status != HQ_OK) return status;
  // An empty list gives a null array and a count of 0 with HQ_OK. A null array is a failure only
  // when there were entries to hold.
  auto* out = n ? static_cast<ElsPair*>(pool->hqPoolAlloc(n * sizeof(ElsPair), HQ_POOL_ZERO)) : nullptr;
  if (n && !out) status = HQ_E_NOMEM;
  for (uint32_t i = 0; out && i < n; ++i)
    out[i] = ElsPair{records[i].name, uint64_t(records[i].nameLength), records[i].value,
                     uint64_t(records[i].valueLength)};
  // Only the array of records goes back to the pool. The pairs still point at the names and values
  // in the list, so the list has to live for as long as the pairs are read.
  if (records) pool->hqPoolFree(records);
  *pairs = out;
  *count = out ? n : 0;
  return status;
}

// Used on the local copy when oblsSecurityParms fails, and on the request itself in oblsFreeParms.
// Clearing the pointers and counts makes a second call do nothing.
void freePairs(MemPool* pool, ProcessStartRequest* start) {
  if (start->options) pool->hqPoolFree(const_cast<ElsPair*>(start->options));
  if (start->environment) pool->hqPoolFree(const_cast<ElsPair*>(start->environment));
  start->options = start->environment = nullptr;
  start->optionCount = start->environmentCount = 0;
}

void logLaunchLine(HatcherState* state, const char16_t* command, ChildRec* child) {
  // The gate is asked first so that the lists are walked only when the log takes debug lines. The
  // command is logged only along with an option list; the environment does not depend on one.
  if (!hqLogGate(state->logger, LOG_DEBUG)) return;
  if (child->cmdList) {
    HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_LAUNCH_COMMAND, command);
    shtcOptionLog(child->cmdList, state->logger, LOG_DEBUG, HQ_MSG_OPTSET_OPTION, HQ_MSG_OPTSET_VALUE);
  }
  if (child->envList) {
    HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_LAUNCH_ENVIRONMENT);
    shtcOptionLog(child->envList, state->logger, LOG_DEBUG, HQ_MSG_OPTSET_OPTION, HQ_MSG_OPTSET_VALUE);
  }
}

HatcherState* stateOf(LaunchService* service) { return service->configuration()->hatcher; }

// A client's delegated credential goes on to its server only where the host allows constrained
// delegation; any other credential is the launch's own affair.
Status delegationFlag(HatcherState* state, const ChildRec* child, uint32_t* flags) {
  // The credential counts as the client's only when it is the very pointer the connection holds. A
  // missing security service, credential or connection is no failure: the launch goes on without
  // the flag.
  if (!state->security || !child->credential || !child->connection ||
      child->credential != child->connection->credential())
    return HQ_OK;
  uint32_t kind = 0;
  // A failed query ends the launch: oblsSecurityParms frees its pairs and returns this status.
  if (Status status = state->security->hqIdCredentialKind(child->credential, &kind, state->sink)) return status;
  if (kind != HQ_CRED_KIND_DELEGATED) return HQ_OK;
  // 35 is the length of the name in characters, 6 for "OSENV." and 29 for the rest, and has to
  // change with the text.
  if (!state->kernel->hqOptionIsSet(u"OSENV.ZEL_CONSTRAINED_DELEG_ENABLED", 35)) {
    HQ_LOG_TEXT(state->logger, LOG_DEBUG, "ZEL_CONSTRAINED_DELEG_ENABLED not enabled.");
    return HQ_OK;
  }
  HQ_LOG_TEXT(state->logger, LOG_DEBUG, "ZEL_CONSTRAINED_DELEG_ENABLED enabled.");
  *flags |= HQ_ELS_LAUNCH_DELEGATION;
  return HQ_OK;
}

// Names the account the process runs under, which the launch chose: the requesting user's name
// need not be an account at all, and a server started without switching runs as the hatcher.
void logStarted(HatcherState* state, const LaunchRequest* request, ElsProcess* process,
                const ChildRec* child) {
  int childId = static_cast<int>(child->childId);
  if (state->maskIdentities) {
    // With masking on, fixed texts stand for the process and the user, and the child's id goes out
    // as -1, so the line cannot be matched to a child.
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_STARTED, kMaskedProcess, kMaskedUserOpen, -1);
    return;
  }
  const char16_t* user = process->accountName(nullptr);
  const char16_t* second = request->secondIdentity;
  // The second identity is compared with request->user, not with the account name this line shows.
  if (oblsSecondIdentityDiffers(request))
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_STARTED_2, child->processIdText, user,
               second, childId);
  else
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_STARTED, child->processIdText, user, childId);
}

void completeAtStart(ChildRec* child) {
  // The access is recorded as a success only when there was a waiter to post; startSignal is
  // posted either way.
  if (HostEvent* waiter = shtcChildTakeWaiter(child)) {
    waiter->hqEventPost(0);
    if (LogicalServerDef* logical = child->serverDef->logicalServer) {
      shtcLogicalServerRecordAccess(logical, u"Success");
    }
  }
  if (child->startSignal) child->startSignal->post(0);
}

// A multi-user server joins its record when it registers.
void addToBalancing(HatcherState* state, const ChildRec* child) {
  ServerDef* def = child->serverDef;
  LogicalServerDef* logical = def->logicalServer;
  // The last test guards oblsJoinBalancing, which uses lbServer without looking. Port slots mark a
  // multi-user server here just as they do in oblsChooseMode.
  if (!logical || !logical->isLoadBalanced || child->skipLbProcess || def->portSlotCount > 0 ||
      !def->listenPort || !def->lbServer)
    return;
  oblsJoinBalancing(state, child);
}

// A process that ended before it could be bound to its child (a quick server on a loaded
// machine) left a child the ended-children worker freed with no process to name: a stand-in for
// that child carries its start and end lines, so that every process's life is in the log.
void logUnbound(LaunchService* service, const LaunchRequest* request, ElsProcess* process,
                const char16_t* idText, uint32_t idLength) {
  // The record below points into this text and into account, so both have to stay in scope until
  // oblsChildEnded has returned.
  std::u16string id(idText ? idText : u"", idText ? idLength : 0);
  const char16_t* name = service->definition()->name;
  // This record is local and never enters the launched-server table. Nothing sets its reportedPid,
  // as no server process could be matched to it.
  ChildRec shown{};
  shown.childId = static_cast<uint32_t>(request->childId);
  shown.hatcher = stateOf(service);
  shown.process = process;
  shown.processIdText = id.data();
  shown.processIdLength = id.size();
  shown.serverName = const_cast<char16_t*>(name);
  shown.serverNameLength = textLength(name);
  shown.userName = request->user;
  shown.userNameLength = textLength(request->user);
  uint32_t ownerLength = 0;
  const char16_t* owner = process->accountName(&ownerLength);
  std::u16string account(owner ? owner : u"", owner ? ownerLength : 0);
  shown.processOwner.store(account.data());
  logStarted(shown.hatcher, request, process, &shown);
  oblsChildEnded(&shown);
}

// Binds the started process to its child, unless the child has gone meanwhile.
Status bindProcess(LaunchService* service, LaunchRequest* request, ElsProcess* process) {
  HatcherState* state = stateOf(service);
  uint32_t idLength = 0;
  const char16_t* idText = process->identifierText(&idLength);
  // The child is looked up by its id because its record may already be freed. The hold keeps it in
  // place until hqMapUnhold below, so no path in between may return early.
  MapNode* node = shtcChildFind(state, static_cast<uint32_t>(request->childId), HQ_MAP_HOLD);
  if (!node) {
    logUnbound(service, request, process, idText, idLength);
    // Released only now, because logUnbound still reads the account name and the exit status. The
    // result is HQ_OK since the process did start; that it has already ended is no launch failure.
    process->release();
    return HQ_OK;
  }
  auto* child = static_cast<ChildRec*>(node->value);
  // From here the process belongs to the child and is released through oblsChildReleaseProcess,
  // also when one of the copies below fails.
  child->process = process;
  if (request->completeAtStart) completeAtStart(child);
  child->processIdText = poolTextCopy(state->pool, idText, idLength);
  child->processIdLength = idLength;
  Status status = child->processIdText && shtcChildKeepOwner(state->pool, child, process) ? HQ_OK : HQ_E_NOMEM;
  if (status == HQ_OK) {
    // Posted only after the process text and the owner are stored, so that whoever waits for the
    // event finds them in the child.
    if (child->pidEvent) child->pidEvent->hqEventPost(0);
    logStarted(state, request, process, child);
    addToBalancing(state, child);
  }
  state->launchedServers->hqMapUnhold(node);
  return status;
}

}  // namespace

void oblsLogLaunchFailed(LaunchService* service, const char16_t* user) {
  HatcherState* state = stateOf(service);
  const char16_t* name = service->definition()->name;
  // oblsStartFailed passes a null user when the child is no longer in the table; shtcShownUser
  // gives the text that is logged.
  user = shtcShownUser(state, user);
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_LAUNCH_FAILED, name, user);
}

void oblsStartFailed(LaunchService* service, LaunchRequest* request) {
  HatcherState* state = stateOf(service);
  // The hold is exclusive, unlike the one in bindProcess, because the child is about to be taken
  // out of the table.
  MapNode* node = shtcChildFind(state, static_cast<uint32_t>(request->childId), HQ_MAP_HOLD_EX);
  auto* child = node ? static_cast<ChildRec*>(node->value) : nullptr;
  oblsLogLaunchFailed(service, child ? child->userName : nullptr);
  if (!node) return;
  // The client is cleared while the node is still held. The removal gives up the hold, so neither
  // the node nor the child may be touched after it.
  child->clientNumber = 0;
  child->connection = nullptr;
  state->launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
}

bool oblsSecondIdentityDiffers(const LaunchRequest* request) {
  // A null user counts as an empty text, so it equals an empty second identity and differs from
  // "ann". The lengths are compared first, which keeps memcmp within both texts. Case counts:
  // "ann" and "Ann" both have length 3, and the 6 bytes compared differ.
  const char16_t* user = request->user ? request->user : u"";
  const char16_t* second = request->secondIdentity;
  uint32_t length = textLength(user);
  return second && (textLength(second) != length ||
                    std::memcmp(second, user, length * sizeof(char16_t)) != 0);
}

void oblsJoinBalancing(HatcherState* state, const ChildRec* child) {
  LbServerEntries* record = child->serverDef->lbServer;
  // The process is added first, then its data is reported under the same identifier. A child
  // without a resource text is only added.
  record->lbServerAddProcess(state->sink, child->serverUuid);
  if (!child->resourceText) return;
  TypedValue resource{};
  resource.kind = HQ_TV_STRING;
  resource.text = child->resourceText;
  resource.textLength = child->resourceLength;
  record->lbServerReportData(state->sink, child->serverUuid, &resource);
}

// Launches that start at once race for the first load; the loser gives its reference back.
Status oblsElsLoad(LaunchService* service) {
  HatcherState* state = stateOf(service);
  std::atomic_ref<HqEls*> kept(state->launchExtension);
  if (kept.load()) return HQ_OK;
  auto* loaded = static_cast<HqEls*>(state->kernel->hqExtLoad(u"hqels", 5, state->sink));
  if (!loaded) return HQ_E_EXT_NOT_FOUND;
  HqEls* none = nullptr;
  // The new pointer goes in only while the slot is still null. Say launches A and B both find it
  // null and both load: A's exchange succeeds, B's fails, and B releases what it loaded. oblsStart
  // then reads the slot again, so both use A's pointer.
  if (!kept.compare_exchange_strong(none, loaded)) loaded->release();
  return HQ_OK;
}

Status oblsSecurityParms(LaunchService* service, const char16_t* command, ChildRec* child,
                         ProcessStartRequest* start) {
  HatcherState* state = stateOf(service);
  MemPool* pool = service->configuration()->pool;
  // The work is done on a copy, and the caller's request is written only at the end. A failure on
  // the way frees the copy's pairs and leaves the request as it was, so oblsFreeParms cannot free
  // them again.
  ProcessStartRequest part = *start;
  Status status = HQ_OK;
  if (child->cmdList) status = exportPairs(child->cmdList, pool, &part.options, &part.optionCount);
  if (status == HQ_OK && child->envList)
    status = exportPairs(child->envList, pool, &part.environment, &part.environmentCount);
  // The options may already be exported when the environment's export fails; freePairs frees
  // whichever arrays exist.
  if (status != HQ_OK) {
    freePairs(pool, &part);
    return status;
  }
  part.exitCallback = oblsProcessExitCallback;
  part.command = command;
  part.credential = child->credential;
  // A credential takes precedence over an account name. Without one, the name is used only if the
  // definition asks for it, and it can still be null: oblsChildProcessEntries sets launchUser only
  // for a fixed login.
  const bool asAccount = !child->credential && service->definition()->launchAsAccount;
  part.accountName = asAccount ? child->launchUser : nullptr;
  part.childId = child->childId;
  part.reserved = 0;
  part.launchFlags = HQ_ELS_LAUNCH_DEFAULT;
  if (service->definition()->launchAsSessionUser) part.launchFlags |= HQ_ELS_LAUNCH_SESSION_USER;
  status = delegationFlag(state, child, &part.launchFlags);
  // Logged before the status is looked at, so the command also shows up for a launch that
  // delegationFlag has ended.
  logLaunchLine(state, command, child);
  if (status != HQ_OK) {
    freePairs(pool, &part);
    return status;
  }
  *start = part;
  return HQ_OK;
}

Status oblsStart(LaunchService* service, LaunchRequest* request, StatusSink* sink) {
  HatcherState* state = stateOf(service);
  if (Status status = oblsElsLoad(service)) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_EXT_NOT_FOUND, 5, u"hqels");
    oblsStartFailed(service, request);
    return status;
  }
  // The caller's sink is linked to the hatcher's only around the start call, and is unlinked
  // whether that succeeds or fails. A null sink needs no link, as the hatcher's sink is then used
  // directly, and the hatcher's sink is not linked to itself.
  bool linked = sink && sink != state->sink;
  if (linked) sink->hqSinkLink(state->sink, 0);
  ElsProcess* process = nullptr;
  HqEls* els = std::atomic_ref<HqEls*>(state->launchExtension).load();
  Status status = els->start(&request->start, 0, sink ? sink : state->sink, &process);
  if (linked) sink->hqSinkLink(nullptr, 0);
  if (status != HQ_OK) {
    // The child leaves the table here, but the request stays with the caller, who frees it through
    // freeRequest after success and failure alike.
    oblsStartFailed(service, request);
    return status;
  }
  return bindProcess(service, request, process);
}

bool oblsCopyUser(LaunchService* service, LaunchRequest* request, const ChildRec* child) {
  // A child without a user name leaves request->user null, which is no failure. False means that
  // the copy could not be made.
  if (!child->userName) return true;
  request->user = poolTextCopy(service->configuration()->pool, child->userName, child->userNameLength);
  return request->user != nullptr;
}

Status oblsFreeParms(LaunchService* service, LaunchRequest* request) {
  MemPool* pool = service->configuration()->pool;
  freePairs(pool, &request->start);
  poolRelease(pool, request->user);
  shtcWaiterDrop(request->handOver);
  // The block goes last, because the pair arrays, the user and the waiter are reached through it.
  pool->hqPoolFree(request);
  return HQ_OK;
}

Status LaunchService::freeRequest(LaunchRequest* request) { return oblsFreeParms(this, request); }

// A pid the server reported is signalled only when the extension finds it is the child's own
// process or in its group.
Status oblsChildTerminate(ChildRec* child) {
  HatcherState* state = child->hatcher;
  // There is nothing to end before a process is bound to the child or after it has been released.
  if (!child->process) return HQ_OK;
  // The extension gets a sink only when the log takes trace lines. What the terminate calls answer
  // is not passed on either: the result is HQ_OK in both cases.
  StatusSink* sink = hqLogGate(state->logger, LOG_TRACE) ? state->sink : nullptr;
  HqEls* els = std::atomic_ref<HqEls*>(state->launchExtension).load();
  if (child->reportedPid && els)
    els->terminateById(child->process, child->reportedPid, sink);
  else
    child->process->terminate(sink, 0);
  return HQ_OK;
}

Status oblsChildReleaseProcess(ChildRec* child) {
  if (child->process) child->process->release();
  // With the pointer cleared, a second release, oblsChildTerminate and oblsChildEnded find no
  // process and do nothing. The end therefore has to be logged before the release.
  child->process = nullptr;
  return HQ_OK;
}

Status oblsProcessExitCallback(ElsProcess* process) {
  HatcherState* state = nullptr;
  uint64_t size = sizeof state;
  // The callback is given only the process, so it finds the hatcher's state through the kernel's
  // named value.
  Status status = hqKernel->hqNamedValueGet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, HQ_NV_POINTER,
                                            &state, &size);
  if (status != HQ_OK || !state) return status ? status : HQ_E_VALUE_NOT_FOUND;
  // The end is only queued here. The child is named by its id, and the worker passes over an id
  // that has left the table.
  status = shtcChildEndedPost(state, static_cast<uint32_t>(process->childId()));
  if (status != HQ_OK) HQ_LOG_MSG(state->logger, LOG_WARN, status);
  return status;
}

// A child freed before its start stored the process (a failed start) has no exit status.
Status oblsChildEnded(ChildRec* child) {
  HatcherState* state = child->hatcher;
  if (!child->process) return HQ_OK;
  uint64_t exitStatus = 0;
  Status status = child->process->exitStatus(&exitStatus);
  // Without an exit status no end line is written, and the caller gets the failure.
  if (status != HQ_OK) return status;
  if (exitStatus != 0) shtcChildExitLog(state, child, static_cast<uint32_t>(exitStatus));
  int childId = static_cast<int>(child->childId);
  uint64_t length = 0;
  const char16_t* user = shtcChildOwner(child, &length);
  if (!user) user = u"";
  if (state->maskIdentities)
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_ENDED, kMaskedProcess, kMaskedUser, -1);
  else if (child->reportedPid && child->reportedPid != uint64_t(child->process->pid()))
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_ENDED_2, int(child->reportedPid),
               child->processIdText, user, childId);
  else
    HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_PROCESS_ENDED, child->processIdText, user, childId);
  return HQ_OK;
}

void oblsChildProcessEntries(ChildRec* child, const LaunchUser& user) {
  // oblsSecurityParms later reads the credential and launchUser set here, so this has to run
  // before the request is built.
  child->credential = user.credential;
  child->launchUser = user.fixedLogin ? user.user : nullptr;
  child->releaseProcess = oblsChildReleaseProcess;
  child->terminate = oblsChildTerminate;
  child->processEnded = oblsChildEnded;
  child->appServerRefresh = shtcNoop;
}

}  // namespace hq
