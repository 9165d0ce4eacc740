// One loaded configuration of the Server Hatcher (HatcherConfig): its own ports and settings, its
// logical servers and server definitions, listen ports, polled queues, port bank and the
// load-balancing processor started for its clusters.
#pragma once

#include <cstdint>

#include "balancer/processor/lifecycle/lb_start_config.h"
#include "hatcher/config/encryption_settings.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/record_tag.h"
#include "hatcher/config/server_def.h"
#include "hq/host_lock.h"
#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

class EquQueue;
class HqEqu;
class LbProcessor;
struct HatcherState;
struct LdifDrops;
struct ListenPort;
struct ListenPortTable;
struct QueueDef;
struct RuxString;

// A line the LDIF reader pushed back to read again; newest first.
struct LdifLine {
  LdifLine* next;
  char16_t* text;  // owned, NUL-terminated
};

// The configuration's SSL options; every text is owned by the record (from the pool).
struct SslOptions {
  char16_t* certLocation;
  uint64_t certLocationLength;
  char16_t* privateKeyLocation;
  uint64_t privateKeyLocationLength;
  char16_t* caListLocation;
  uint64_t caListLocationLength;
  char16_t* certIssuer;
  uint64_t certIssuerLength;
  char16_t* certSerial;
  uint64_t certSerialLength;
  char16_t* certSubject;
  uint64_t certSubjectLength;
  uint8_t clientAuth;
  uint8_t crlCheck;
  char16_t* crlLocation;
  uint64_t crlLocationLength;
  char16_t* pkcs12Location;
  uint64_t pkcs12LocationLength;
  char16_t* extra1;  // two further texts (nothing fills them yet); a launched server reads them once
  uint64_t extra1Length;
  char16_t* extra2;
  uint64_t extra2Length;
};

struct HatcherConfig {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*destroy)(HatcherConfig* config);
  MemPool* pool;
  HatcherState* hatcher;
  LbProcessor* processor;
  uint8_t ownDefinitionFound;
  uint32_t savedHostNameCount;
  uint8_t ldifAtEnd;
  uint8_t ldifLastLineBlank;
  uint32_t ldifLineCount;
  // Set by a checker that wants the lines and records an LDIF reading left out; null for srvhatch,
  // which serves what remains.
  LdifDrops* ldifDrops = nullptr;
  // Why the file's hatcher record was dropped ("line 37: attribute zelOperatorPort is not
  // valid"), pool text, with the line it began on; null when none was. A build that then finds
  // no hatcher for this machine names it.
  char* droppedHatcherWhy = nullptr;
  uint32_t droppedHatcherLine = 0;
  LdifLine* ldifPushedLines;
  char16_t* authDomain;
  uint32_t authDomainLength;
  char16_t* netEncrKey;
  uint32_t netEncrKeyLength;
  char16_t* netMac;
  uint32_t netMacLength;
  uint16_t balancePort;
  char16_t* balancePortText;
  char16_t* balanceService;
  uint32_t balanceServiceLength;
  uint16_t operatorPort;
  char16_t* operatorPortText;
  char16_t* operatorService;
  uint32_t operatorServiceLength;
  uint32_t operatorPasswordMark;       // 0, SHTC_E_CONFBUILD_228 or SHTC_E_CONFBUILD_229
  char16_t* operatorPassword;          // clear text for the comparison: never logged or listed
  uint32_t operatorPasswordLength;
  char16_t* userId;
  uint32_t userIdLength;
  char16_t* uuidNodeText;
  uint32_t uuidNodeTextLength;
  uint8_t uuidNode[6];
  uint16_t uuidPort;
  char16_t* uuidPortText;
  char16_t* uuidService;
  uint32_t uuidServiceLength;
  char16_t* hostName;
  uint64_t hostNameLength;
  // loadMode, peerInterface, repositoryId, definitions, callbacks and ownDefinitionName: the
  // record the processor reads at start.
  LbStartConfig lbStart;
  int32_t logicalServerCount;
  LogicalServerDef** logicalServers;
  int32_t serverDefCount;
  ListenPort* listenPorts;             // guarded by listenPortLock
  ListenPortTable* portTable;          // the same ports by number (listen_port_table.h)
  QueueDef* queues;
  int32_t clusterCount;                // logical servers with isLoadBalanced
  int32_t sacsCount;                   // logical servers with usesServerAccessSecurity
  RuxString* metadataRepository;       // kept by the metadata source for later queries;
  RuxString* metadataNamespace;        // freed through a call context at teardown
  RuxString* metadataType;
  HqEqu* queueExtension;
  EquQueue* portBank;
  uint32_t* portBankPorts;
  int32_t portBankCount;
  HostLock* listenPortLock;
  uint32_t usageVersion;
  uint8_t disableTelnet;
  EncryptionSettings operatorEncryption;  // the Operator connection's rules, for its Bridge clients
  AppServerRec** appServers;
  int32_t appServerCount;
  SslOptions* sslOptions;
  // The session identifier every queue server of this configuration gets as ZELQSID, so that one
  // stop message reaches them all; made by the first queue service and published as
  // "SRVHATCH.INSTANCE". Services are made by the configuration's build, one at a time.
  uint8_t queueSessionIdMade;
  uint8_t queueSessionId[16];
  char16_t queueSessionIdText[37];
};

// Takes a logical server out of the configuration's logicalServers (later entries move down) and
// takes back the cluster and server-access-security counts it held; false when it was not there.
// A destroyed logical server must leave the array at once: a later server of the same build would
// otherwise find it by id and attach to a record that no longer holds its objects.
bool shtcConfigRemoveLogicalServer(HatcherConfig* config, LogicalServerDef* logicalServer);

}  // namespace hq
