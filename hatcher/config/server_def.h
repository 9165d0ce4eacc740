// A launchable server of a logical server (ServerDef), with its launch commands, environment and
// multi-bridge port slots.
#pragma once

#include <atomic>
#include <cstdint>

#include "hatcher/config/encryption_settings.h"
#include "hatcher/config/record_tag.h"
#include "hq/host_event.h"
#include "hq/host_lock.h"
#include "hq/identity_service.h"
#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

class EquSignal;
class LaunchService;
class LbServerEntries;
class Listener;
struct HatcherConfig;
struct ListenPort;
struct LogicalServerDef;
struct QueueDef;
struct ServerDef;

using LaunchServiceCtor = LaunchService* (*)(ServerDef* def, HatcherConfig* config);

// ServerDef::flags.
inline constexpr uint32_t SHTC_SD_REMAKE_LAUNCH = 0x10000;  // remake the launch service at every parse
inline constexpr uint32_t SHTC_SD_HAS_COMMAND = 0x20000;
inline constexpr uint32_t SHTC_SD_HAS_LOGIN = 0x40000;

// ServerDef::changes: what an update changed.
inline constexpr uint32_t SHTC_SD_CHANGED_PORT = 1;
inline constexpr uint32_t SHTC_SD_CHANGED_BALANCING = 2;
inline constexpr uint32_t SHTC_SD_CHANGED_SECURITY = 4;

// ServerPortSlot::flags.
inline constexpr uint32_t SHTC_SLOT_MARK = 1;  // set whenever a parse configures the port

// One multi-bridge port of a server.
struct ServerPortSlot {
  uint16_t port;
  Listener* listener;           // or null (noListen, or the port was taken outside the configuration)
  uint32_t flags;
  HostLock* lock;
  // The 16-byte key of the launched server bound to the port, in its ChildRec; null when free.
  const uint8_t* launchedServer;
};

// An environment variable for the launched server; value null when the setting had no "=".
struct EnvSetting {
  char16_t* name;
  uint32_t nameLength;
  char16_t* value;
  uint32_t valueLength;
};

// One launch command of a ServerDef. Its memory stays with the configuration's pool.
struct ServerCommand {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(ServerCommand* command);  // shtcPortUnlink
  ServerCommand* next;
  ServerDef* owner;
  char16_t* locale;
  uint32_t localeLength;
  int32_t localeIndex;  // row of the locale in the locale table; 0 without a locale
  char16_t* command;
  uint32_t commandLength;
};

struct ServerDef {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(ServerDef* def);  // shtcServerDefFree
  char16_t* id;
  uint64_t idLength;
  char16_t* name;
  uint64_t nameLength;
  char16_t* hostName;
  uint64_t hostNameLength;
  char16_t* svid;
  uint64_t svidLength;
  LogicalServerDef* logicalServer;
  LbServerEntries* lbServer;          // written by the load-balancing processor
  int32_t usageVersion;
  uint8_t defined;                    // the "valid byte" of load balancing
  MemPool* pool;                      // the configuration's pool
  uint8_t singleClient;               // the "launch-mode byte" of load balancing
  int32_t major = 9;
  int32_t minor = 4;
  char16_t* softwareVersion;
  uint64_t softwareVersionLength;
  ServerDef* next;                    // next server on the same ListenPort or QueueDef
  ServerDef* previousOnPort;          // the one before on the ListenPort's list
  ServerDef* nextSameName;            // the port's index of servers by id (port_servers.h)
  uint32_t nameHash;
  ListenPort* listenPort;
  QueueDef* queue;
  AtomicCell versionKnown;
  uint8_t serverVersion[2];           // major, minor; valid once versionKnown is 1
  EncryptionSettings encryption;
  int32_t portSlotCount;
  ServerPortSlot* portSlots;
  char16_t* launchUser;
  // The login names the account the server runs as: it came without a password (and so without a
  // credential), which a root hatcher switches to. A login with a password that access security
  // does not check starts the server under the hatcher's own account, as ever.
  uint8_t launchAsAccount;
  SecurityCredential* credential;
  // The logical server's values: shared with the LogicalServerDef or copied into the pool by the
  // logical-server reader; either way never freed with the ServerDef.
  const char16_t* classId;
  const char16_t* logicalServerName;
  uint64_t logicalServerNameLength;
  char16_t* logicalServerNameUpper;
  uint64_t logicalServerNameUpperLength;
  char16_t* nameUpper;
  uint64_t nameUpperLength;
  char16_t* objectServerParms;
  uint32_t objectServerParmsLength;
  char16_t* algorithmText;
  uint32_t algorithmTextLength;
  int32_t environmentCount;
  EnvSetting* environment;
  char16_t* authDomain;
  uint64_t authDomainLength;
  ServerCommand* commands;
  uint8_t allowXcmd;
  uint8_t allowReconnect;
  uint8_t isReconnect;
  uint8_t launchedKey[16];            // reconnect definitions only, up to readyEvent
  uint8_t serverUuid[16];
  HostEvent* readyEvent;
  uint8_t useHatcherId;
  int32_t availabilityTimeout;
  AtomicCell launchCell;
  LaunchServiceCtor launchCtor;
  LaunchService* launchService;
  uint32_t flags;
  uint32_t changes;

  // Fields the launching and load-balancing code read beyond the ones above. They are set by the
  // server definition parse (or the reconnect method) and stay 0 until then.
  HatcherConfig* config;              // the owning configuration: its pool and serverDefCount
  uint8_t ownKind;                    // the class is none of the known kinds; 0 for pooled servers
  uint8_t launchAsSessionUser;
  int32_t credentialExposure;         // 1 credentials, 2 everything, other: none
  uint32_t launchTimeoutMs;           // 0: each caller uses its own default
  std::atomic<uint64_t> earlyEnd{0};  // 0 or 1, changed only by compare-and-exchange
  uint8_t perChild;                   // a definition made for one child
  uint8_t clientUuid[16];
  EquSignal* perChildObject;
  uint8_t loadBalanced;               // read by the processor's pre-launch
  uint8_t userAffinity;               // cleared when the logical server is pooled
};

// A new ServerDef of config: zero-filled from config's pool, tag, destroy, pool and config set,
// and counted in config's serverDefCount. Null when memory ran out.
ServerDef* shtcServerDefCreate(HatcherConfig* config);

// The destroy entry of every ServerDef. Under the configuration's listenPortLock it takes the
// definition off its ListenPort (destroying the port when no server is left), then destroys the
// launch service, the port slots' listeners and locks, the per-child object, readyEvent of a
// reconnect definition and the credential; frees texts, arrays, environment and commands; takes
// it out of its logical server (destroying that when it has no server left); frees the record and
// lowers serverDefCount. A refused lock is returned and nothing is freed.
Status shtcServerDefFree(ServerDef* def);

// The destroy entry of a ServerCommand: unlinks it from its owner wherever it stands and destroys
// the owner when that was its last command. The command's memory stays with the pool.
Status shtcPortUnlink(ServerCommand* command);

// Appends a command (a command with a locale at the end, one without at the head) and sets its
// owner, tag and destroy entry.
void shtcServerDefAddCommand(ServerDef* def, ServerCommand* command);

// The command for a launch: the first with that locale index, else the first command.
ServerCommand* shtcServerDefCommand(ServerDef* def, int32_t localeIndex);

}  // namespace hq
