// Keyword ids of the metadata entries the model's constructors read (the ids of the cluster
// keyword table), and the sub ids of ApplicationProtocol.
#pragma once

#include <cstdint>

namespace hq {

inline constexpr uint32_t LB_KEY_NAME = 4;
inline constexpr uint32_t LB_KEY_HATCHER = 11;  // also the group kind of a Hatcher object
inline constexpr uint32_t LB_KEY_HATCHER_REF_ID = 13;
inline constexpr uint32_t LB_KEY_LB_START_SIZE = 20;
inline constexpr uint32_t LB_KEY_LB_SERVER_SHUTDOWN_AFTER = 21;
inline constexpr uint32_t LB_KEY_LB_RECYCLE_ACTIVATION_LIMIT = 23;
inline constexpr uint32_t LB_KEY_LB_AVAILABILITY_TIMEOUT = 28;
inline constexpr uint32_t LB_KEY_TCPIP_CONNECTION_REF_ID = 42;
inline constexpr uint32_t LB_KEY_PORT = 45;
inline constexpr uint32_t LB_KEY_SERVICE = 46;
inline constexpr uint32_t LB_KEY_HOST_NAME = 50;
inline constexpr uint32_t LB_KEY_APPLICATION_PROTOCOL = 52;
inline constexpr uint32_t LB_KEY_SERVER_ENCRYPTION_ALGORITHMS = 54;
inline constexpr uint32_t LB_KEY_REQUIRED_ENCRYPTION_LEVEL = 55;
inline constexpr uint32_t LB_KEY_USER_ID = 62;
inline constexpr uint32_t LB_KEY_PASSWORD = 63;
inline constexpr uint32_t LB_KEY_MACHINE = 87;
inline constexpr uint32_t LB_KEY_LB_MAX_SERVERS = 90;
inline constexpr uint32_t LB_KEY_LB_MIN_SERVERS = 91;
inline constexpr uint32_t LB_KEY_LB_REPO_TIMEOUT = 92;
inline constexpr uint32_t LB_KEY_NO_CONNECTION = 93;
inline constexpr uint32_t LB_KEY_USAGE_VERSION = 105;
inline constexpr uint32_t LB_KEY_SVID = 107;

// ApplicationProtocol words.
inline constexpr uint32_t LB_PROTOCOL_BRIDGE = 1;
inline constexpr uint32_t LB_PROTOCOL_MULTIBRIDGE = 2;
inline constexpr uint32_t LB_PROTOCOL_LOADBALANCE = 3;
inline constexpr uint32_t LB_PROTOCOL_OPERATOR = 4;

}  // namespace hq
