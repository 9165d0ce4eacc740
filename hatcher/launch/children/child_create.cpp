// Making a launched server's record and entering it into the launched-server table.
#include <cstring>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_list.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_class_id.h"
#include "hatcher/launch/children/child_proof.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/children/child_texts.h"
#include "hatcher/launch/launch_service.h"
#include "hq/hqequ.h"
#include "hq/text.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// Tokens of other services the hatcher may hold in its environment: a launched server that
// would inherit one gets a blank in its place.
constexpr struct {
  // The hatcher's own option that makeEnvironment tests to see whether the token is set.
  const char16_t* option;
  // The name under which the launched server gets the blank.
  const char16_t* variable;
} kBlankedTokens[] = {
    {u"OSENV.CONSUL_TOKEN", u"CONSUL_TOKEN"},
    {u"OSENV.VAULT_TOKEN", u"VAULT_TOKEN"},
    {u"OSENV.CONSUL_HTTP_TOKEN", u"CONSUL_HTTP_TOKEN"},
};
constexpr uint32_t kBlankedFlags = 0x9000000;

// Neither text may be null, which logLaunch checks first. Comparing the lengths first keeps memcmp
// inside the shorter text.
bool sameText(const char16_t* a, const char16_t* b) {
  uint32_t length = textLength(a);
  return length == textLength(b) && std::memcmp(a, b, length * sizeof(char16_t)) == 0;
}

// The second identity is logged only when both names are given and differ; otherwise the one-name
// message is enough.
void logLaunch(HatcherState* state, const ServerDef* def, const char16_t* user,
               const char16_t* second) {
  const char16_t* shown = shtcShownUser(state, user);
  if (second && user && !sameText(user, second))
    HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_LAUNCH_33F, def->name, shown,
               shtcShownUser(state, second));
  else
    HQ_LOG_MSG(state->logger, LOG_DEBUG, SHTC_MSG_LAUNCH_316, def->name, shown);
}

// A null text counts as success and leaves the record's fields as they were, so false always means
// that a copy failed.
bool copyText(MemPool* pool, const char16_t* text, uint64_t length, char16_t** copy,
              uint64_t* copyLength) {
  if (!text) return true;
  *copy = poolTextCopy(pool, text, length);
  *copyLength = length;
  return *copy != nullptr;
}

// Stops at the first failed copy. The copies made before it stay in the child, where shtcChildFree
// releases them.
bool copyTexts(MemPool* pool, ChildRec* child, const ServerDef* def, const char16_t* user) {
  return copyText(pool, def->name, def->nameLength, &child->serverName, &child->serverNameLength) &&
         copyText(pool, def->logicalServerName, def->logicalServerNameLength,
                  &child->logicalServerName, &child->logicalServerNameLength) &&
         copyText(pool, user, user ? textLength(user) : 0, &child->userName,
                  &child->userNameLength);
}

// Both signals must exist for success. When only one could be made it stays in the child, and the
// release through shtcChildFree disposes of it.
Status makeSignals(HatcherState* state, HatcherConfig* config, ChildRec* child) {
  EventAttrs attrs{};
  child->pidEvent = state->kernel->hqEventCreate(&attrs, state->sink, nullptr);
  if (config->queueExtension) child->startSignal = config->queueExtension->signalCreate(state->sink);
  return child->pidEvent && child->startSignal ? HQ_OK : HQ_E_NOMEM;
}

Status takeKey(HostKernel* kernel, uint8_t key[16], ChildRec* child) {
  uint32_t first = 0;
  // Only the first four bytes decide: a key of 00 00 00 00 05 ... counts as none and is replaced,
  // and so does a null key, which leaves first at 0.
  if (key) std::memcpy(&first, key, sizeof first);
  if (first != 0) {
    std::memcpy(child->serverUuid, key, 16);
    return HQ_OK;
  }
  Status status = kernel->hqUuidCreate(child->serverUuid);
  // HQ_W_UUID is accepted like HQ_OK, and the key made with it is used.
  if (status != HQ_OK && status != HQ_W_UUID) return status;
  if (key) std::memcpy(key, child->serverUuid, 16);
  return HQ_OK;
}

// Needs serverUuid filled in already, because those 16 bytes are the table key. The entry comes
// back held exclusively, and tableNode keeps that hold.
Status enterTable(HatcherState* state, ChildRec* child) {
  Status status = HQ_OK;
  child->tableNode = state->launchedServers->hqMapInsert(
      HQ_MAP_HOLD_EX, 0, child, nullptr, reinterpret_cast<const char16_t*>(child->serverUuid), 16,
      &status);
  if (!child->tableNode) {
    HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_MSG_LAUNCH_318, child->serverName);
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_LAUNCH_318, child->serverName);
    // An insert can fail with status still 0; HQ_E_NOMEM then keeps the caller from taking it for
    // success.
    return status ? status : HQ_E_NOMEM;
  }
  // shtcChildFind looks children up by this number, not by the key.
  child->childId = child->tableNode->number;
  return HQ_OK;
}

Status makeEnvironment(HatcherState* state, HatcherConfig* config, ChildRec* child) {
  child->envList = shtcOptionListCreate(config, SHTC_OPTLIST_UPPER_NAMES, 0);
  if (!child->envList) return HQ_E_NOMEM;
  for (const auto& token : kBlankedTokens) {
    if (!state->kernel->hqOptionIsSet(token.option, textLength(token.option))) continue;
    // The value is one space with length 1, not an empty text. Tokens the hatcher does not have
    // set get no entry.
    Status status = shtcOptionSet(child->envList, token.variable, textLength(token.variable),
                                  nullptr, 0, kBlankedFlags, u" ", 1);
    if (status != HQ_OK) return status;
  }
  return HQ_OK;
}

}  // namespace

// Each step runs only while status is still HQ_OK, so the first failure skips the rest and reaches
// the single cleanup below. On failure *out is not written.
Status shtcChildCreate(LaunchService* service, const char16_t* user, const char16_t* second,
                       HostEvent* waiter, uint8_t key[16], uint8_t flags, ChildRec** out,
                       ChildRec* record) {
  ServerDef* def = service->definition();
  HatcherConfig* config = service->configuration();
  HatcherState* state = config->hatcher;
  logLaunch(state, def, user, second);
  ChildRec* child = record ? record : poolNew<ChildRec>(state->pool);
  if (!child) return HQ_E_NOMEM;
  child->free = shtcChildFree;
  // shtcChildFree reaches the hatcher's state through this field, so it is set before the first
  // step that can fail.
  child->hatcher = state;
  child->waiter.store(waiter);
  // shtcChildGenerationHeld later compares this with the current generation to decide whether
  // serverDef may still be read.
  child->configGeneration = state->generation.load();
  child->serverDef = def;
  shtcServerClassId(def, child->classId);
  Status status = copyTexts(state->pool, child, def, user) ? HQ_OK : HQ_E_NOMEM;
  if (status == HQ_OK) status = makeSignals(state, config, child);
  if (status == HQ_OK) status = takeKey(state->kernel, key, child);
  // Without the flag the child has no tableNode, and its release skips the table removal.
  if (status == HQ_OK && (flags & SHTC_CHILD_IN_TABLE)) status = enterTable(state, child);
  if (status == HQ_OK) status = makeEnvironment(state, config, child);
  if (status == HQ_OK) status = shtcProofMake(child->proof);
  if (status != HQ_OK) {
    // shtcChildFree posts an end status to any waiter it finds in the child, so the event is taken
    // out first.
    child->waiter.store(nullptr);  // the caller's still
    shtcChildFree(child);
    return status;
  }
  *out = child;
  return HQ_OK;
}

}  // namespace hq
