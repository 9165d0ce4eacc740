// How the parent reset, the health check and the refresh name a cluster and a peer in their log
// records: a length and a text for each "%.*s", never null. A runtime string's text is also
// terminated, so it serves a catalogue message's "%s" as it is.
#pragma once

#include "balancer/model/records/lb_records.h"
#include "hatcher/config/logical_server_def.h"

namespace hq {

struct LbLogName {
  int length = 0;
  const char16_t* text = u"";
};

inline LbLogName lbLogName(const RuxString* text) {
  if (!text || !text->text()) return {};
  return {int(text->units()), text->text()};
}

// The cluster's logical-server name.
inline LbLogName lbLogClusterName(const LbCluster* cluster) {
  const LogicalServerDef* definition = cluster->definition;
  if (!definition || !definition->name) return {};
  return {int(definition->nameLength), definition->name};
}

inline LbLogName lbLogPeerName(const LbPeer* peer) {
  return peer ? lbLogName(peer->name) : LbLogName{};
}

}  // namespace hq
