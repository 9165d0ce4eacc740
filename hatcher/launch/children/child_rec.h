// The record of one launched server (ChildRec), kept in the hatcher's launched-server table under
// the server's key, and the routines that make, hand over, log the end of and free it.
#pragma once

#include <atomic>
#include <cstdint>

#include "hatcher/config/record_tag.h"
#include "hq/host_event.h"
#include "hq/host_map.h"
#include "hq/status.h"

namespace hq {

class LaunchClient;
class ElsProcess;
class EquSignal;
class LaunchService;
class LaunchedServerRef;
class ListenerConnection;
class MemPool;
class SecurityCredential;
struct BridgeConversation;
struct HatcherState;
struct LaunchRequest;
struct OptionList;
struct ServerDef;
struct ServerPortSlot;
struct SharedWaiter;

struct ChildRec {
  uint32_t tag = SHTC_RECORD_TAG;
  Status (*free)(ChildRec* child);       // shtcChildFree
  uint32_t childId;                      // its number in the launched-server table
  HatcherState* hatcher;
  uint8_t serverUuid[16];                // the table key
  ElsProcess* process;                   // null until the start succeeded
  char16_t* processIdText;               // owned
  uint64_t processIdLength;
  // What the server reported of itself (0 until then); its own calls write it while the release
  // or its Connect Back connection may read it.
  std::atomic<uint64_t> reportedPid{0};
  char16_t* serverName;                  // owned copies
  uint64_t serverNameLength;
  char16_t* logicalServerName;
  uint64_t logicalServerNameLength;
  char16_t* userName;                    // who the launch was for (the client's or login's name)
  uint64_t userNameLength;
  // The account the process runs as, as the launch extension reported it once it started it
  // (owned; set once, before the process is known to others); see shtcChildOwner.
  std::atomic<char16_t*> processOwner{nullptr};
  uint32_t clientNumber;
  uint16_t port;                         // the server's own port (a multi-user server's), or 0
  LaunchedServerRef* serverRef;          // set when the server registered
  double configGeneration;               // 0: the child belongs to no configuration
  uint8_t counted;                       // counted among the running (or abandoned) servers
  uint8_t registered;
  uint8_t closed;                        // abandoned: counted among the abandoned servers
  uint8_t watched;                       // an exit before registering is a failed launch
  ServerDef* serverDef;
  uint8_t classId[16];                   // the definition's class when launched (zero: none)
  std::atomic<HostEvent*> waiter;        // taken by whoever completes it
  uint32_t* reconnectPort;               // a port-bank slot, or null
  EquSignal* startSignal;
  uint32_t endReason;
  HostEvent* pidEvent;
  MapNode* tableNode;                    // held from creation until the driver hands it over
  SecurityCredential* credential;        // not owned
  const char16_t* launchUser;            // not owned; standard and queue launches: the
                                         // definition's fixed login, null for any other user
  LaunchClient* connection;
  OptionList* envList;
  OptionList* cmdList;
  OptionList* extraList;                 // the server parameters
  Status (*releaseProcess)(ChildRec* child);
  Status (*terminate)(ChildRec* child);
  uint8_t ownsWaiter;                    // the waiter is sharedWaiter's event
  SharedWaiter* sharedWaiter;            // the child's use of it; dropped at the release
  char16_t* resourceText;                // owned
  uint64_t resourceLength;
  char16_t* executionHost;               // owned, set by the Connect Back protocol
  uint64_t executionHostLength;
  Status (*processEnded)(ChildRec* child);
  Status (*appServerRefresh)(ChildRec* child);
  ServerPortSlot* portSlot;
  uint8_t skipLbProcess;
  ListenerConnection* callbackConnection;  // its Connect Back connection, or null
  std::atomic<uint32_t> callbackStatus{0};  // set once, by whoever closes that connection
  // The client that waits for this server (set by the launch; 0 and null when nobody waits). The
  // conversation is used only while the connection with that id is found and held.
  uint32_t waitingConnectionId;
  BridgeConversation* clientConversation;
  uint8_t protocolMajor;                 // what the server's Connect Back hello said
  uint8_t protocolMinor;
  uint8_t proof[16];                     // the launch's secret the server proves itself with
  std::atomic<uint8_t> proofUsed{0};     // a hello proved itself with it: it proves no other
  uint8_t connectionDone;                // the Connect Back connection was detached
  uint8_t startEventSent;                // ServerStart was fired for this start
  uint8_t tookClient;                    // a waiting client was handed over to it
  // Counts as a server that started: its end is an end (ServerEnd), not a failed launch. Set
  // once its start is reported (ServerStart fired, or meant to be where nobody hears it).
  uint8_t started;
  uint16_t helloSize;                    // bytes of its Connect Back hello, the proof included
  // The child's own free entry, set aside while its Connect Back connection is attached (free is
  // then the entry that also lets go of that connection).
  Status (*freeAside)(ChildRec* child);
  // The server's activity calls (LaunchedServerActivity). The remote-call connection that
  // registered it (CallCtx::connectionId of its calls; 0: none, only in-process callers are
  // served), set before the server is handed the activity reference.
  std::atomic<uint64_t> registrationConnection{0};
  std::atomic<uint8_t> listenParametersSent{0};  // the one-time listen parameters went out
  std::atomic<int64_t> reconnectCount{0};        // reconnect offers made, less the ClientOut they absorbed
  std::atomic<int64_t> clientCount{0};           // clients reported to the load balancer
};

// The account the server's process runs as: what reports of its owner name and access checks
// compare. Before the process is started (or for a launch that starts none of its own), the
// launch's user.
const char16_t* shtcChildOwner(const ChildRec* child, uint64_t* length);
// Keeps the started process's account as the child's owner (false: no memory).
bool shtcChildKeepOwner(MemPool* pool, ChildRec* child, ElsProcess* process);

// shtcChildCreate flags: enter the child into the launched-server table (held).
inline constexpr uint8_t SHTC_CHILD_IN_TABLE = 1;

// Makes a child of the service's definition for user (second: the connection's second identity,
// or null). A key whose first 32 bits are zero (or none) gets a new one, written back. record: a
// zero-filled record of the hatcher's pool to fill (a service whose child records are larger
// than ChildRec), or null to make one here; a failure frees it either way.
Status shtcChildCreate(LaunchService* service, const char16_t* user, const char16_t* second,
                       HostEvent* waiter, uint8_t key[16], uint8_t flags, ChildRec** child,
                       ChildRec* record = nullptr);

// The hand-over after the start of a pooled or delayed-connection server: waits for it to
// connect back, takes a reconnect port and redirects the client there.
Status shtcChildConnect(LaunchService* service, LaunchRequest* request, const char16_t* host,
                        uint64_t hostLength);

// Logs the exit status by the exit table and stores the end reason.
void shtcChildExitLog(HatcherState* state, ChildRec* child, uint32_t exitStatus);

// Takes the configuration lock shared without waiting when the child belongs to the current
// configuration; false (nothing held) otherwise.
bool shtcChildGenerationHeld(HatcherState* state, const ChildRec* child);

// The free entry of the standard kinds: ends every link of the child and frees it.
Status shtcChildFree(ChildRec* child);

// Takes the waiter out of the child; the one that gets it completes it.
inline HostEvent* shtcChildTakeWaiter(ChildRec* child) { return child->waiter.exchange(nullptr); }

// The launched-server table's entry-destroy routine: a child removed from it is freed once the
// last hold ends.
void shtcChildTableDestroy(void* context, MapNode* node);

// Finds a child by its id, held; null when it has left the table.
MapNode* shtcChildFind(HatcherState* state, uint32_t childId, uint32_t flags);

// The entry of the standard kinds that has nothing to do.
inline Status shtcNoop(ChildRec*) { return HQ_OK; }

}  // namespace hq
