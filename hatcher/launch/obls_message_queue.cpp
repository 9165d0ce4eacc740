/*
 * Makes a message-queue launch service in two steps: the object from the pool, then start, which
 * makes its identifier, keeps it as text and publishes that text under a fixed name. When start
 * fails, the service is destroyed before the caller sees it.
 */
#include "hatcher/launch/obls_message_queue.h"

#include <cstring>

#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

constexpr char16_t kInstanceName[] = u"SRVHATCH.INSTANCE";

}  // namespace

Status MessageQueueLaunchService::start() {
  HostKernel* kernel = config_->hatcher->kernel;
  Status status = kernel->hqUuidCreate(sessionId_);
  // HQ_W_UUID is let through and the identifier used as it stands; any other status but zero ends
  // the start.
  if (status && status != HQ_W_UUID) return status;
  Guid guid;
  static_assert(sizeof guid == sizeof sessionId_);
  std::memcpy(&guid, sessionId_, sizeof guid);
  hqGuidToText16(&guid, sessionIdText_);
  sessionIdText_[kGuidTextLength] = 0;
  return kernel->hqNamedValueSet(kInstanceName, textLength(kInstanceName), 1, HQ_NV_TEXT, sessionIdText_,
                                 kGuidTextLength * sizeof(char16_t), 0, 0);
}

LaunchService* oblsMessageQueueCreate(ServerDef* def, HatcherConfig* config) {
  auto* service = oblsPoolNew<MessageQueueLaunchService>(config, config, def);
  if (!service) return nullptr;
  if (Status status = service->start()) {
    HQ_LOG_MSG(config->hatcher->logger, LOG_ERROR, status);
    service->destroy();
    return nullptr;
  }
  return service;
}

}  // namespace hq
