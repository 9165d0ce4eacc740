// The fields of a Bridge request beyond its framing: the flags, and the server name, SVID, class
// identifier, login name, secret, locale, resource and application name a client may give
// (docs/protocols.md, "Bridge request fields").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hq/status.h"

namespace hq {

struct BridgeConversation;
struct BridgeRequestDetails;

// Field tags, each given at most once.
enum class BridgeField : uint8_t {
  ServerName = 1,
  Svid = 2,
  ClassId = 3,
  LoginName = 4,
  Secret = 5,
  Locale = 6,
  Resource = 7,
  ApplicationName = 8,
};
inline constexpr uint8_t kBridgeFieldCount = 8;

// The most units a text field holds.
uint32_t bridgeFieldLimit(BridgeField field);

// Where an old (major below 2) request keeps what it says beside the fields.
inline constexpr size_t kBridgeV1NoRedirectAt = 29;  // 9: the client cannot follow a redirect
inline constexpr uint8_t kBridgeV1NoRedirect = 9;
inline constexpr size_t kBridgeV1HostFormAt = 31;  // 1: the client takes a host name and port
inline constexpr size_t kBridgeV1FieldsAt = 34;
// From version 2 the body starts with four bytes: reserved, flags, two reserved.
inline constexpr size_t kBridgeV2BodyHeadSize = 4;

struct BridgeFields {
  BridgeFields() = default;
  ~BridgeFields();  // wipes the secret
  BridgeFields(const BridgeFields&) = delete;
  BridgeFields& operator=(const BridgeFields&) = delete;

  bool given(BridgeField field) const { return present & (1u << uint8_t(field)); }

  uint8_t flags = 0;  // from version 2: byte 13 of the request
  uint32_t present = 0;  // bit per field tag
  uint8_t classId[16] = {};  // GUID layout in memory
  std::u16string serverName, svid, loginName, secret, locale, resource, applicationName;
};

// Reads the fields of a request that is exactly one packet long (the framing's length rule).
// HQ_E_BRIDGE_FIELD for anything the layout does not allow; nothing outside the packet is read.
Status parseBridgeFields(const uint8_t* packet, size_t length, BridgeFields* fields);

// Points the conversation and the request details at what the request gave (a text left out, or
// empty, is null); the fields must outlive both.
void takeBridgeFields(const BridgeFields& fields, BridgeConversation* conversation,
                      BridgeRequestDetails* details);

}  // namespace hq
