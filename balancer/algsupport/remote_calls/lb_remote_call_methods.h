// The LoadBalance method each remote call code invokes: its descriptor index in the interface row
// of the ServerHatcher class (a later version's row counts on from its base's), and the interface
// versions that have it. A call to a peer whose version lacks the method is refused before
// anything crosses the wire.
#pragma once

#include <array>
#include <cstdint>

#include "balancer/algsupport/remote_calls/lb_remote_calls.h"

namespace hq {

struct LbRemoteMethod {
  uint32_t code;
  uint16_t index;       // 0: not dispatched
  uint8_t minVersion;   // LbPeer::remoteVersion
  uint8_t maxVersion;
};

// AddLoadBalancer at index 3 is version 0's form; versions 1 and 2 take AddLoadBalancer_2 (16).
inline constexpr uint16_t LB_METHOD_ADD_LOAD_BALANCER_V0 = 3;

inline constexpr std::array<LbRemoteMethod, 11> kLbRemoteMethods = {{
    {LB_CALL_ADD_LOAD_BALANCER, 16, 0, 2},
    {LB_CALL_SERVER_CHANGED, 4, 0, 2},
    {LB_CALL_GET_SERVER_PROPERTIES, 0, 0, 2},
    {LB_CALL_LB_INFO_CHANGED, 0, 0, 2},
    {LB_CALL_PING, 7, 0, 2},
    {LB_CALL_GET_LOAD_BALANCE_ID, 8, 0, 2},
    {LB_CALL_HTC_START_SERVER, 10, 0, 2},
    {LB_CALL_GET_RESPONSE_TIME, 11, 0, 2},
    {LB_CALL_GET_REDIRECT_INSTANCE, 17, 1, 2},
    {LB_CALL_GET_LISTEN_PORT, 18, 1, 2},
    {LB_CALL_GET_REDIRECT_INSTANCE_BY_RESOURCE, 19, 2, 2},
}};

// The method of code, or null for a code outside the table.
constexpr const LbRemoteMethod* lbalgRemoteMethod(uint32_t code) {
  for (const LbRemoteMethod& method : kLbRemoteMethods)
    if (method.code == code) return &method;
  return nullptr;
}

// The descriptor index code calls on a peer of version, or 0 when that peer has no such method
// (or the code is not dispatched).
constexpr uint16_t lbalgRemoteMethodIndex(uint32_t code, uint32_t version) {
  const LbRemoteMethod* method = lbalgRemoteMethod(code);
  if (!method || !method->index) return 0;
  if (version < method->minVersion || version > method->maxVersion) return 0;
  if (code == LB_CALL_ADD_LOAD_BALANCER && version == 0) return LB_METHOD_ADD_LOAD_BALANCER_V0;
  return method->index;
}

}  // namespace hq
