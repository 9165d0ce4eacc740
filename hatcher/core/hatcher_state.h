// The per-process record of the Server Hatcher (HatcherState), filled by the hosting program,
// completed by the start and published under the named value "SRVHATCH.HANDLE".
#pragma once

#include <atomic>
#include <cstdint>

#include "hatcher/config/statistics_item.h"
#include "hq/call_ctx.h"
#include "hq/host_lock.h"
#include "hq/host_program.h"
#include "hq/hqepdl.h"
#include "hq/host_map.h"
#include "hq/identity_service.h"
#include "hq/hqruxsam.h"
#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/rux_data.h"
#include "hq/status.h"
#include "hq/version_service.h"

namespace hq {

class EncodingService;
class GridExtension;
class HqEls;
class ExtModuleHeader;
class SocketService;
class TextConverter;
struct Component;
struct HatcherConfig;
struct HatcherState;
struct TypedOptionGroup;
class OperatorLoginGuard;

// Named value under which the hosting program publishes the state (a pointer, HQ_NV_POINTER).
inline constexpr char16_t SHTC_STATE_NAME[] = u"SRVHATCH.HANDLE";
inline constexpr uint32_t SHTC_STATE_NAME_LENGTH = 15;

// What clients are told and logs show in place of an address: while the hatcher masks identities
// (maskIdentities), and for a host address that could not be looked up.
inline constexpr char16_t kMaskedAddress[] = u"<IP address>";

// The entries through which the hosting program and the load-balancing processor reach the
// Server Hatcher; each receives the block, whose state pointer leads to everything else.
struct HatcherCallbacks {
  Status (*stopServer)(HatcherCallbacks* block, StatusSink* sink, uint8_t askServer,
                       const uint8_t instanceUuid[16]);
  Status (*launchOnPort)(HatcherCallbacks* block, StatusSink* sink, const char16_t* serverId,
                         uint32_t serverIdLength, uint32_t port, const uint8_t instanceUuid[16],
                         int32_t waitMilliseconds);
  uint8_t (*isPortActive)(HatcherCallbacks* block, StatusSink* sink);  // 1: the own port listens
  Status (*serverGone)(HatcherCallbacks* block, StatusSink* sink, const uint8_t serverUuid[16],
                       uint32_t reason);
  Status (*reconnectListen)(HatcherCallbacks* block, CallCtx* context,
                            const uint8_t serverUuid[16], uint32_t* port);
  // The hosting program's first step of a stop, before it ends the remote-call connections: the
  // clients waiting for an instance are answered while their connections still carry answers.
  void (*beginStop)(HatcherCallbacks* block, StatusSink* sink);
  // The ServerInformation of the launched server registered under `serverUuid`, reached over its
  // registration as its hatcher (one use for the caller): SHTC_E_SERVER_NOT_FOUND for no such
  // server, HQ_E_NOT_SUPPORTED for one that did not register.
  Status (*serverInformation)(HatcherCallbacks* block, CallCtx* context, const uint8_t serverUuid[16],
                              RuxInterface** out);
  HatcherState* state;
};

// One pooled server kind: display name and class identifier text.
struct PooledKind {
  const char16_t* name;
  uint32_t nameLength;
  const char16_t* classId;
  uint32_t classIdLength;
};

// Fields marked (host) are filled by the hosting program, (start) by the start, (load) by the
// configuration load or build.
struct HatcherState {
  uint32_t startStatus;                // (host) must be 0 when the component is created
  HostKernel* kernel;                  // (host)
  MemPool* pool;                       // (host) host-name copies, usage-version text, short texts
  StatusSink* sink;                    // (host)
  EncodingService* encoding;           // (host)
  SocketService* sockets;              // (host)
  IdentityService* security;           // (host) or null
  ExtModuleHeader* metadataResults;    // (host, load) hqeomres or null
  ExtModuleHeader* uriExtension;       // (start) hqeuri, loaded on first use
  ListenerService* listener;           // (host or load) hqruxsam
  ExtModuleHeader* serverRuntime;      // (host or load) hqruxpeb
  VersionNumberConverter* versions;    // (host) the server runtime's version numbers, or null
  TextConverter* inputConverter;       // (host) client bytes to UTF-16
  TextConverter* converter;            // (host) UTF-16 to client bytes
  uint8_t mode;                        // (host) hosting mode 0, 1 or 2
  Logger* logger;                      // (host) "App.ServerHatcher"
  HostProgram* hostProgram;            // (host)
  uint8_t fixedCallbackPort;           // (host)
  uint16_t callbackPort;               // (host, load)
  char16_t* dnsName;                   // (host)
  int32_t dnsNameLength;
  char16_t* hostName;                  // (host) bind host and the name the hatcher goes by
  int32_t hostNameLength;
  uint8_t maskIdentities;              // (host)
  uint8_t hostKnownBy;                 // (host)
  char16_t* ldapServer;                // (host) LDAP settings
  uint32_t ldapServerLength;
  uint16_t ldapPort;
  char16_t* ldapBindName;
  uint32_t ldapBindNameLength;
  char16_t* ldapBindPassword;          // never logged
  uint32_t ldapBindPasswordLength;
  char16_t* ldapBase;
  uint32_t ldapBaseLength;
  char16_t* sourceText;                // (host) the LDAP source text, or the LDIF file's path
  int32_t sourceTextLength;
  char16_t* hatcherName;               // (host or load)
  int32_t hatcherNameLength;
  uint8_t nameGiven;                   // (host)
  uint8_t accessSecurity;              // (host)
  uint32_t hostNameCount;              // (start)
  char16_t** hostNames;                // (start)
  int32_t* hostNameLengths;            // (start)
  uint32_t sourceSwitch;               // (host)
  TypedOptionGroup** pendingDefinitions;  // (load)
  int32_t pendingDefinitionCount;
  Component* component;                // (start)
  CompRef* compRef;                    // (start)
  RuxStatistics* statistics;           // (host) the runtime's statistics service, or null: no items
  RuxInterface* ownLoadBalance;        // (load) own LoadBalance (version 3), held while the processor starts
  HostMap* childObjects;               // (start) "Srvhatch child objects"
  HostMap* launchedServers;            // (start) "Srvhatch launched servers"
  uint32_t sourceKind;                 // (host)
  HatcherCallbacks callbacks;          // (start)
  // (load) read without a lock by a refresh that checks whether one finished while it waited
  std::atomic<double> generation{0};
  HostLock* configLock;                // (host)
  HostLock* refreshGate;               // (host)
  HatcherConfig* config;               // (load) the configuration in use, or null
  ProtocolBinding* bindingOfKind[6];   // (start) per listen protocol kind, the registered binding
  ProtocolBinding bridgeBinding;       // registered once for the life of the state
  ProtocolBinding callbackBinding;
  ProtocolBinding operatorBinding;
  ProtocolBinding uuidBinding;
  std::atomic<uint64_t> serversRunning{0};
  std::atomic<uint64_t> serversLaunched{0};
  std::atomic<uint64_t> serversFailed{0};
  std::atomic<uint64_t> abandonedRunning{0};
  std::atomic<uint64_t> abandonedTotal{0};
  StatisticsItem counterItems[5];      // (host) an item with nameLength 0 is absent
  StatisticsItem logicalServerTotalItem;  // (load)
  const PooledKind* pooledKinds;       // (start)
  int32_t pooledKindCount;
  // (load) the cell of the item "SRVHATCH.UsageVersion": usageVersionDigits while a configuration
  // gives a usage version, else null. The digits live as long as the state, so a reader that took
  // the pointer just before a teardown cleared it never copies freed memory.
  char16_t* usageVersionText;
  char16_t usageVersionDigits[12];
  StatisticsItem usageVersionItem;     // (load)
  std::atomic<int64_t> operatorConversations{0};  // (host)
  HostEvent* operatorDrainEvent;       // (host)
  char16_t* hostNameUpdate;            // (host)
  int32_t hostNameUpdateLength;
  uint8_t encryptFips;                 // (host, load)
  WorkerPoolService* workerExtension;  // (start) hqepdl
  WorkerPool* workQueue;               // (start) runs shtcChildEndedWorker for ended servers
  // (start) runs the Bridge launches whose start waits for the server (shtcBridgeLaunchWorker),
  // so that no listener thread waits for a job or a Connect Back
  WorkerPool* launchPool = nullptr;
  uint32_t operatorLoginGrace;         // (host) seconds to give the password in; 0: the default
  uint32_t operatorLoginWaiting;       // (host) conversations waiting for it at once; 0: the default
  OperatorLoginGuard* operatorLogin;   // (start) the operator port's login limits
  // (start) nonzero once the Server Hatcher stopped itself for a failure: the failure's status.
  std::atomic<uint32_t> stopStatus{0};
  // (start) what the start waits on now, for the hosting program to say when it takes long: a
  // literal ("the configuration source", "the load-balancing peers"), or null.
  std::atomic<const char*> startWaitsOn{nullptr};
  // (host) what launched servers are told on their command lines.
  uint8_t keepTerminal;                // no "noterminal"
  uint8_t noXcmd;                      // "noxcmd" unless the definition allows x commands
  char16_t* dnsMatch;                  // or null
  int32_t dnsMatchLength;
  uint8_t useDnsMatch;                 // pooled and delayed clients are sent to dnsMatch
  HqEls* launchExtension;              // (start) hqels, loaded by the first launch service
  GridExtension* gridExtension;        // (start) hqegrid, loaded by the first grid launch service
  // (host) binds the call contexts of the metadata queries, or null: the runtime's (hqruxen)
  RuxSessionFactory* sessionFactory = nullptr;
};

}  // namespace hq
