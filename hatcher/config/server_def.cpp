// Making and destroying server definitions and their launch commands.
#include "hatcher/config/server_def.h"

#include <atomic>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/port_servers.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/launch_service.h"
#include "hq/hqequ.h"

namespace hq {
namespace {

// Takes def off its port's server list under the port-list lock; the port goes when it was its
// last server.
Status leavePort(ServerDef* def) {
  ListenPort* port = def->listenPort;
  HostLock* lock = def->config ? def->config->listenPortLock : nullptr;
  if (lock) {
    Status status = lock->hqLockAcquire(1, 1);
    if (status != HQ_OK) return status;
  }
  shtcPortServerRemove(port, def);
  if (!port->servers && port->destroy) port->destroy(port);
  if (lock) lock->hqLockRelease();
  return HQ_OK;
}

// Objects of other components the definition holds.
void releaseObjects(ServerDef* def) {
  if (def->launchService) def->launchService->destroy();
  def->launchService = nullptr;
  for (int32_t i = 0; i < def->portSlotCount; ++i) {
    ServerPortSlot& slot = def->portSlots[i];
    if (slot.listener) slot.listener->destroy();
    if (slot.lock) slot.lock->release();
    slot.listener = nullptr;
    slot.lock = nullptr;
  }
  if (def->perChildObject) def->perChildObject->destroy();
  def->perChildObject = nullptr;
  if (def->isReconnect && def->readyEvent) def->readyEvent->release();
  def->readyEvent = nullptr;
  if (def->credential) def->credential->release();
  def->credential = nullptr;
  def->launchCell.value.store(0);
  def->earlyEnd.store(0);
}

// Texts, arrays and commands from the pool. classId and logicalServerName belong to the logical
// server (or its copies to the pool) and stay.
void releaseMemory(MemPool* pool, ServerDef* def) {
  for (char16_t** text : {&def->id, &def->name, &def->hostName, &def->svid, &def->softwareVersion,
                          &def->launchUser, &def->logicalServerNameUpper, &def->nameUpper,
                          &def->objectServerParms, &def->algorithmText, &def->authDomain})
    poolRelease(pool, *text);
  shtcAlgorithmsRelease(pool, &def->encryption);
  poolRelease(pool, def->encryption.encodedList);
  poolRelease(pool, def->portSlots);
  def->portSlotCount = 0;
  for (int32_t i = 0; i < def->environmentCount; ++i) {
    poolRelease(pool, def->environment[i].name);
    poolRelease(pool, def->environment[i].value);
  }
  poolRelease(pool, def->environment);
  def->environmentCount = 0;
  while (ServerCommand* command = def->commands) {
    def->commands = command->next;
    poolRelease(pool, command->locale);
    poolRelease(pool, command->command);
    pool->hqPoolFree(command);
  }
}

void leaveLogicalServer(ServerDef* def) {
  LogicalServerDef* logicalServer = def->logicalServer;
  def->logicalServer = nullptr;
  if (!logicalServer || !shtcLogicalServerRemoveServer(logicalServer, def)) return;
  if (logicalServer->serverCount > 0) return;
  if (def->config) shtcConfigRemoveLogicalServer(def->config, logicalServer);
  if (logicalServer->destroy) logicalServer->destroy(logicalServer);
}

}  // namespace

ServerDef* shtcServerDefCreate(HatcherConfig* config) {
  auto* def = poolNew<ServerDef>(config->pool);
  if (!def) return nullptr;
  def->destroy = shtcServerDefFree;
  def->pool = config->pool;
  def->config = config;
  // Reconnect definitions come and go on remote-call and listener threads at once.
  std::atomic_ref<int32_t>(config->serverDefCount).fetch_add(1);
  return def;
}

// The definition's own configuration decides the pool: after a refresh the current configuration
// holds another pool, and freeing into it would corrupt both.
Status shtcServerDefFree(ServerDef* def) {
  if (!def) return HQ_OK;
  MemPool* pool = def->pool ? def->pool : def->config ? def->config->pool : nullptr;
  if (!pool) return HQ_E_INVALID_ARG;  // a record nobody can say the pool of is not freed anywhere
  if (def->listenPort) {
    Status status = leavePort(def);
    if (status != HQ_OK) return status;
  }
  releaseObjects(def);
  releaseMemory(pool, def);
  leaveLogicalServer(def);
  HatcherConfig* config = def->config;
  pool->hqPoolFree(def);
  if (config) std::atomic_ref<int32_t>(config->serverDefCount).fetch_sub(1);
  return HQ_OK;
}

Status shtcPortUnlink(ServerCommand* command) {
  ServerDef* owner = command->owner;
  if (!owner) return HQ_OK;
  for (ServerCommand** link = &owner->commands; *link; link = &(*link)->next) {
    if (*link != command) continue;
    *link = command->next;
    break;
  }
  command->next = nullptr;
  command->owner = nullptr;
  if (!owner->commands && owner->destroy) owner->destroy(owner);
  return HQ_OK;
}

void shtcServerDefAddCommand(ServerDef* def, ServerCommand* command) {
  command->tag = SHTC_RECORD_TAG;
  command->destroy = shtcPortUnlink;
  command->owner = def;
  if (!command->locale) {
    command->next = def->commands;
    def->commands = command;
    return;
  }
  command->next = nullptr;
  ServerCommand** link = &def->commands;
  while (*link) link = &(*link)->next;
  *link = command;
}

ServerCommand* shtcServerDefCommand(ServerDef* def, int32_t localeIndex) {
  for (ServerCommand* command = def->commands; command; command = command->next)
    if (command->locale && command->localeIndex == localeIndex) return command;
  return def->commands;
}

}  // namespace hq
