// Random (version 4) UUIDs in GUID field layout: data1..data3 little-endian numbers, data4 bytes.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

Status uuidCreate(uint8_t out[16]);

}  // namespace hq
