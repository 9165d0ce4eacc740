// What the Server Hatcher hands the load-balancing processor at start: one record, built by the
// core inside its configuration and read (never written or freed) by the processor.
#pragma once

#include <cstdint>

namespace hq {

class LbPeerEventSink;
class RuxStatistics;
struct CompRef;
struct RuxInterface;
struct HatcherCallbacks;
struct TypedOptionGroup;

// Load modes (LbLoadMode). The processor starts only 1, 2 and 5.
inline constexpr uint32_t LB_LOAD_BY_ID = 1;       // metadata server named at start
inline constexpr uint32_t LB_LOAD_FROM_XML = 2;    // metadata objects already parsed
inline constexpr uint32_t LB_LOAD_LDAP = 3;
inline constexpr uint32_t LB_LOAD_LDIF = 4;
inline constexpr uint32_t LB_LOAD_MQ_POLLING = 5;  // message-queue polling clusters

struct LbStartConfig {
  uint32_t loadMode;
  RuxInterface* peerInterface;         // the core's own LoadBalance (version 3), held for the start
  CompRef* peerComponent;              // the component behind it (the administration object)
  RuxStatistics* statistics;           // the runtime's items service of that component, or null
  char16_t* repositoryId;              // the metadata repository the clusters are loaded from
  uint64_t repositoryIdLength;
  TypedOptionGroup** definitions;      // the loaded definitions (result set), null-terminated
  int32_t definitionCount;
  HatcherCallbacks* callbacks;
  char16_t* ownDefinitionName;         // the Server Hatcher's own metadata id, or null
  uint64_t ownDefinitionNameLength;
  LbPeerEventSink* peerEventSink;      // or null
};

}  // namespace hq
