#include <cstring>
#include <utility>

#include "hatcher/core/uuid/uuid_service.h"

namespace hq {

namespace {

void reverse(uint8_t* bytes, int count) {
  for (int i = 0, j = count - 1; i < j; ++i, --j) std::swap(bytes[i], bytes[j]);
}

}  // namespace

UuidRequestFields shtcUuidParseRequest(const uint8_t request[SHTC_UUID_REQUEST_SIZE]) {
  uint16_t order;
  uint8_t count[4];
  std::memcpy(&order, request + 1, sizeof order);
  std::memcpy(count, request + 3, sizeof count);
  UuidRequestFields fields;
  // Only the value 1 read in our order says "same order"; any other mark is taken as the other.
  fields.opposite = order != 1;
  if (fields.opposite) reverse(count, 4);
  std::memcpy(&fields.count, count, sizeof fields.count);
  return fields;
}

void shtcUuidForClient(uint8_t uuid[SHTC_UUID_SIZE], const uint8_t* node, bool opposite) {
  if (node) std::memcpy(uuid + 10, node, 6);
  if (!opposite) return;
  // The leading 32-bit and two 16-bit fields; bytes 8-15 (the node among them) are bytes, not
  // numbers, and keep their order.
  reverse(uuid, 4);
  reverse(uuid + 4, 2);
  reverse(uuid + 6, 2);
}

}  // namespace hq
