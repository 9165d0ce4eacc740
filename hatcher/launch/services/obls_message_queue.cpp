/*
 * Launches servers that work from a queue. publishSessionId has to succeed before a service is
 * handed out, because fillEnvironment gives the identifier's text to each server. For one launch,
 * prepareChild makes the child record with the caller's waiter, buildRequest fills the child's
 * option and environment lists and turns them into a request, and start passes that request to
 * oblsStart. The identifier is kept in the configuration, so it outlives a service that fails to
 * publish it.
 */
#include "hatcher/launch/services/obls_message_queue.h"

#include <atomic>
#include <cstring>
#include <new>

#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/option_list.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/launch_request.h"
#include "hatcher/launch/services/obls_process.h"
#include "hatcher/launch/services/obls_standard_user.h"
#include "hatcher/launch/services/shared_waiter.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

constexpr char16_t kInstanceName[] = u"SRVHATCH.INSTANCE";

// A null value goes in as an empty text of length 0, whatever length came with it, so the name is
// still set when the definition has no queue.
Status setVariable(OptionList* env, const char16_t* name, const char16_t* value, uint64_t length) {
  return shtcOptionSet(env, name, textLength(name), nullptr, 0, 0, value ? value : u"",
                       value ? static_cast<uint32_t>(length) : 0);
}

}  // namespace

// The first queue service of a configuration makes the identifier; the later ones publish the
// same value again. The configuration's build makes its services one at a time.
Status MessageQueueLaunchService::publishSessionId() {
  HostKernel* kernel = config_->hatcher->kernel;
  if (!config_->queueSessionIdMade) {
    Status status = kernel->hqUuidCreate(config_->queueSessionId);
    // HQ_W_UUID is let through and its identifier kept; any other status but zero leaves the
    // configuration without one.
    if (status && status != HQ_W_UUID) return status;
    Guid guid;
    static_assert(sizeof guid == sizeof config_->queueSessionId);
    std::memcpy(&guid, config_->queueSessionId, sizeof guid);
    hqGuidToText16(&guid, config_->queueSessionIdText);
    config_->queueSessionIdText[kGuidTextLength] = 0;
    // Set only when the identifier and its text are complete, so after a failure above the next
    // service tries again. If only the publishing below fails, the flag stays set and the next
    // service publishes the same text.
    config_->queueSessionIdMade = 1;
  }
  return kernel->hqNamedValueSet(kInstanceName, textLength(kInstanceName), 1, HQ_NV_TEXT,
                                 config_->queueSessionIdText, kGuidTextLength * sizeof(char16_t), 0, 0);
}

Status MessageQueueLaunchService::prepareChild(CallCtx* ctx, const LaunchArgs* args, uint8_t key[16],
                                               StatusSink*, ChildRec** out) {
  HatcherState* state = config_->hatcher;
  // Without a run-as user the definition launches as the session user for good (hqels then
  // applies its rule on launching as root).
  if (!std::atomic_ref<char16_t*>(def_->launchUser).load()) {
    std::atomic_ref<uint8_t> sessionUser(def_->launchAsSessionUser);
    // The flag only goes from 0 to 1 here, so two launches that both find it clear store the same
    // value.
    if (!sessionUser.load()) sessionUser.store(1);
  }
  LaunchUser user;
  Status status = oblsLaunchUser(def_, ctx, nullptr, false, &user);
  if (status != HQ_OK) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    return status;
  }
  // The use is taken before the child is made, because the child is given the waiter's event. A
  // failed creation gives the use back; otherwise the child keeps it in sharedWaiter. When there
  // is a shared waiter, args->completion is not looked at.
  SharedWaiter* waiter = shtcWaiterHold(args->sharedCompletion);
  ChildRec* child = nullptr;
  status = shtcChildCreate(this, user.user, nullptr, waiter ? waiter->event : args->completion, key,
                           SHTC_CHILD_IN_TABLE, &child);
  if (status != HQ_OK) {
    shtcWaiterDrop(waiter);
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, status);
    return status;
  }
  oblsChildProcessEntries(child, user);
  child->sharedWaiter = waiter;
  *out = child;
  return HQ_OK;
}

Status MessageQueueLaunchService::fillEnvironment(ChildRec* child) {
  HatcherState* state = config_->hatcher;
  if (!child->envList) {
    HQ_LOG_TEXT(state->logger, LOG_TRACE,
                "oblsMessageQueueCreateParms: creating child->env bag for child 0x%p",
                static_cast<void*>(child));
    child->envList = shtcOptionListCreate(config_, SHTC_OPTLIST_UPPER_NAMES, 3);
    if (!child->envList) {
      HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
      return HQ_E_NOMEM;
    }
  } else {
    HQ_LOG_TEXT(state->logger, LOG_TRACE,
                "oblsMessageQueueCreateParms: for child 0x%p env bag already exists 0x%p",
                static_cast<void*>(child), static_cast<void*>(child->envList));
  }
  OptionList* env = child->envList;
  const QueueDef* queue = def_->queue;
  Status status = setVariable(env, u"ZELQSID", config_->queueSessionIdText, kGuidTextLength);
  if (status == HQ_OK)
    status = setVariable(env, u"ZELQMGR", queue ? queue->managerName : nullptr,
                         queue ? queue->managerNameLength : 0);
  if (status == HQ_OK)
    status = setVariable(env, u"ZELQUEUE", queue ? queue->queueName : nullptr,
                         queue ? queue->queueNameLength : 0);
  // The definition's own settings go in after the three queue variables. The first failure stops
  // the loop, and it is logged once, below.
  for (int32_t i = 0; status == HQ_OK && i < def_->environmentCount; ++i) {
    const EnvSetting& setting = def_->environment[i];
    status = shtcOptionSet(env, setting.name, setting.nameLength, nullptr, 0, 0, setting.value,
                           setting.valueLength);
  }
  if (status != HQ_OK) HQ_LOG_MSG(state->logger, LOG_ERROR, status);
  return status;
}

Status MessageQueueLaunchService::buildRequest(CallCtx*, ChildRec* child, StatusSink*,
                                               LaunchRequest** out) {
  HatcherState* state = config_->hatcher;
  Status status = shtcCmdLineStdOptions(this, &child->cmdList);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    return status;
  }
  if ((status = fillEnvironment(child)) != HQ_OK) return status;
  void* block = config_->pool->hqPoolAlloc(sizeof(LaunchRequest), HQ_POOL_ZERO);
  if (!block) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  auto* request = new (block) LaunchRequest{};
  request->childId = child->childId;
  // A queue server never connects back: its start is the launch's end.
  request->completeAtStart = 1;
  ServerCommand* command = def_->commands;
  // The steps form a chain in which the first failure gives the status: no memory for the user's
  // copy, then a definition without a command, then whatever oblsSecurityParms reports.
  if (!oblsCopyUser(this, request, child)) status = HQ_E_NOMEM;
  else if (!command) status = HQ_E_INVALID_ARG;
  else status = oblsSecurityParms(this, command->command, child, &request->start);
  if (status != HQ_OK) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, status);
    // The request may be half filled here. Its pair arrays are still null, since oblsSecurityParms
    // stores them in the request only when it succeeds, so freeRequest does not free them a second
    // time.
    freeRequest(request);
    return status;
  }
  *out = request;
  return HQ_OK;
}

Status MessageQueueLaunchService::start(LaunchRequest* request, StatusSink* sink) {
  return oblsStart(this, request, sink);
}

LaunchService* oblsMessageQueueCreate(ServerDef* def, HatcherConfig* config) {
  auto* service = oblsPoolNew<MessageQueueLaunchService>(config, config, def);
  if (!service) return nullptr;
  if (Status status = service->publishSessionId()) {
    HQ_LOG_MSG(config->hatcher->logger, LOG_ERROR, status);
    service->destroy();
    return nullptr;
  }
  return service;
}

}  // namespace hq
