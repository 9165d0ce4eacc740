/*
 * Parses a Bridge request into BridgeFields and lends the result to the conversation.
 * parseBridgeFields checks the length, then picks one of two layouts by major version; both lead
 * to readFields, which walks the tagged fields. Malformed input gives HQ_E_BRIDGE_FIELD, possibly
 * with some fields already filled in. takeBridgeFields hands on pointers into the strings, so the
 * BridgeFields must stay alive and unchanged while the conversation uses them.
 */
#include "platform/extensions/hqruxsam/bridge_fields.h"

#include <string.h>

#include <cstdint>
#include <utility>

#include "hq/hqruxsam.h"
#include "platform/extensions/hqruxsam/bridge_request.h"
#include "platform/rux/wipe_text.h"

namespace hq {
namespace {

// Ties the public flags offset to the place parseBridgeFields reads them from, head[1].
static_assert(HQ_BRIDGE_FLAGS_AT == kBridgeV2HeaderSize + 1);

uint16_t readU16(const uint8_t* bytes, bool bigEndian) {
  return bigEndian ? uint16_t(bytes[0] << 8 | bytes[1]) : uint16_t(bytes[1] << 8 | bytes[0]);
}

bool allZero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (bytes[i]) return false;
  return true;
}

// UTF-16 in the request's byte order: whole units, paired surrogates, no U+0000 (the login name
// and the secret are handed on NUL-terminated).
Status readText(const uint8_t* bytes, size_t size, bool bigEndian, uint32_t limit,
                std::u16string* text) {
  // size is in bytes and limit in units; an odd size would leave half a unit.
  if (size % 2 || size / 2 > limit) return HQ_E_BRIDGE_FIELD;
  text->assign(size / 2, u'\0');  // one allocation: no copy of a secret is left behind
  bool wantLow = false;
  for (size_t i = 0; i < text->size(); ++i) {
    char16_t unit = readU16(bytes + 2 * i, bigEndian);
    bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    // Comparing low with wantLow catches a low surrogate on its own and a high one without its
    // partner: D83D DE00 passes, while DE00 alone or D83D 0041 fails.
    if (unit == 0 || low != wantLow || (wantLow && high)) return HQ_E_BRIDGE_FIELD;
    wantLow = high;
    (*text)[i] = unit;
  }
  // Still wanting a low surrogate here means the text ended in the middle of a pair.
  return wantLow ? HQ_E_BRIDGE_FIELD : HQ_OK;
}

// A GUID's first three fields follow the request's byte order; memory holds them little-endian.
void readClassId(const uint8_t* bytes, bool bigEndian, uint8_t* classId) {
  memcpy(classId, bytes, 16);
  if (!bigEndian) return;
  // Reads from the packet, not from the copy, so no byte is overwritten before it is used.
  // Big-endian 00 11 22 33 becomes 33 22 11 00; the last eight bytes keep their order.
  for (auto [from, size] : {std::pair<int, int>{0, 4}, {4, 2}, {6, 2}})
    for (int i = 0; i < size; ++i) classId[from + i] = bytes[from + size - 1 - i];
}

std::u16string* textOf(BridgeFields* fields, BridgeField field) {
  switch (field) {
    case BridgeField::ServerName: return &fields->serverName;
    case BridgeField::Svid: return &fields->svid;
    case BridgeField::LoginName: return &fields->loginName;
    case BridgeField::Secret: return &fields->secret;
    case BridgeField::Locale: return &fields->locale;
    case BridgeField::Resource: return &fields->resource;
    case BridgeField::ApplicationName: return &fields->applicationName;
    case BridgeField::ClassId: break;
  }
  return nullptr;
}

// Fields to the end: u8 tag, u16 length in bytes, the bytes.
Status readFields(const uint8_t* at, size_t left, bool bigEndian, BridgeFields* fields) {
  while (left) {
    if (left < 3) return HQ_E_BRIDGE_FIELD;
    uint8_t tag = at[0];
    size_t size = readU16(at + 1, bigEndian);
    at += 3, left -= 3;
    // The size is held against what is left before the field is read, which keeps the reads below
    // inside the packet. The bit for each tag in present refuses a repeated field: tag 3 owns the
    // bit of value 8.
    if (size > left || tag == 0 || tag > kBridgeFieldCount || fields->present & (1u << tag))
      return HQ_E_BRIDGE_FIELD;
    fields->present |= 1u << tag;
    auto field = BridgeField(tag);
    if (field == BridgeField::ClassId) {
      // readClassId copies 16 bytes whatever the field's size, so the size must match exactly.
      if (size != sizeof(fields->classId)) return HQ_E_BRIDGE_FIELD;
      readClassId(at, bigEndian, fields->classId);
    } else if (Status status =
                   readText(at, size, bigEndian, bridgeFieldLimit(field), textOf(fields, field))) {
      return status;
    }
    at += size, left -= size;
  }
  return HQ_OK;
}

Status readOldRequest(const uint8_t* packet, size_t length, BridgeFields* fields) {
  // Bytes to which this layout gives no meaning must be zero.
  if (!allZero(packet + 6, kBridgeV1NoRedirectAt - 6) || packet[kBridgeV1NoRedirectAt + 1])
    return HQ_E_BRIDGE_FIELD;
  uint8_t noRedirect = packet[kBridgeV1NoRedirectAt], hostForm = packet[kBridgeV1HostFormAt];
  if ((noRedirect && noRedirect != kBridgeV1NoRedirect) || hostForm > 1) return HQ_E_BRIDGE_FIELD;
  // A request may end before its fields; returning here also keeps the subtraction below from
  // wrapping.
  if (length <= kBridgeV1FieldsAt) return HQ_OK;
  // This layout has no byte-order flag: its fields are read as little-endian.
  return readFields(packet + kBridgeV1FieldsAt, length - kBridgeV1FieldsAt, false, fields);
}

// An empty text becomes null, so a field sent empty and one not sent look the same in the
// conversation.
const char16_t* textOrNull(const std::u16string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// Limits are in UTF-16 units: the secret's 1024 allows 2048 bytes. ClassId is not a text and gets
// 0.
uint32_t bridgeFieldLimit(BridgeField field) {
  switch (field) {
    case BridgeField::ServerName: return 256;
    case BridgeField::Svid: return 64;
    case BridgeField::LoginName: return 256;
    case BridgeField::Secret: return 1024;
    case BridgeField::Locale: return 64;
    case BridgeField::Resource: return 4096;
    case BridgeField::ApplicationName: return 256;
    case BridgeField::ClassId: break;
  }
  return 0;
}

// The conversation's pointer to the secret is dead from here on.
BridgeFields::~BridgeFields() { rux::wipeText(secret); }

Status parseBridgeFields(const uint8_t* packet, size_t length, BridgeFields* fields) {
  uint32_t total = 0;
  // The computed total must equal the length handed in, so trailing bytes are refused too.
  if (bridgeRequestLength(packet, length, UINT32_MAX, &total) != HQ_OK || total != length)
    return HQ_E_BRIDGE_FIELD;
  if (packet[kBridgeVersionMajorAt] < 2) return readOldRequest(packet, length, fields);
  // Bit 0 set means little-endian, clear means big-endian; the next line refuses the other bits.
  bool bigEndian = !(packet[kBridgeV2FlagsAt] & 1);
  if (packet[kBridgeV2FlagsAt] & ~1u || packet[kBridgeV2FlagsAt + 1]) return HQ_E_BRIDGE_FIELD;
  size_t body = length - kBridgeV2HeaderSize;
  // A header without a body is a valid request that gives no fields.
  if (body == 0) return HQ_OK;
  const uint8_t* head = packet + kBridgeV2HeaderSize;
  // The size test stands first, so a body too short for its head is refused before head is read.
  if (body < kBridgeV2BodyHeadSize || head[0] || head[2] || head[3] ||
      head[1] & ~HQ_BRQ_NO_REDIRECT)
    return HQ_E_BRIDGE_FIELD;
  fields->flags = head[1];
  return readFields(head + kBridgeV2BodyHeadSize, body - kBridgeV2BodyHeadSize, bigEndian, fields);
}

void takeBridgeFields(const BridgeFields& fields, BridgeConversation* conversation,
                      BridgeRequestDetails* details) {
  conversation->serverName = textOrNull(fields.serverName);
  conversation->serverNameLength = int32_t(fields.serverName.size());
  conversation->loginName = textOrNull(fields.loginName);
  conversation->loginNameLength = int32_t(fields.loginName.size());
  // The secret goes without a length, so its reader depends on the terminator; readText's refusal
  // of U+0000 keeps it from ending early.
  conversation->secret = textOrNull(fields.secret);
  conversation->resource = textOrNull(fields.resource);
  conversation->resourceLength = fields.resource.size();
  conversation->locale = textOrNull(fields.locale);
  conversation->localeLength = uint32_t(fields.locale.size());
  conversation->applicationName = textOrNull(fields.applicationName);
  conversation->applicationNameLength = uint32_t(fields.applicationName.size());
  memcpy(details->classId, fields.classId, sizeof(fields.classId));
  // The class id is copied whether or not the request had one; this flag tells which.
  details->classIdGiven = fields.given(BridgeField::ClassId);
  details->svid = textOrNull(fields.svid);
  details->svidLength = uint32_t(fields.svid.size());
}

}  // namespace hq
