// The data the Rux runtime hands across its tables: identifiers, runtime strings and arrays, and
// the component reference. Strings and arrays are made and freed only by the runtime (the
// context table); modules fill and read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace hq {

struct RuxClassObject;
struct ServerInfoRec;

// A 16-byte class, interface or exception identifier, in GUID field layout.
struct RuxUuid {
  uint8_t bytes[16];

  friend bool operator==(const RuxUuid& a, const RuxUuid& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
  }
};

// A runtime string: a byte count, then the UTF-16 text (and a zero unit the runtime adds after
// it, so the text can be handed to routines that want a terminator).
struct RuxString {
  uint32_t byteCount;

  uint32_t units() const { return byteCount / 2; }
  char16_t* text() { return reinterpret_cast<char16_t*>(this + 1); }
  const char16_t* text() const { return reinterpret_cast<const char16_t*>(this + 1); }
};
static_assert(sizeof(RuxString) == 4 && alignof(RuxString) >= alignof(char16_t));

// Element types of runtime arrays.
inline constexpr uint32_t RUX_ARRAY_LOG_CONFIG = 4;  // stream logging configuration entries
inline constexpr uint32_t RUX_ARRAY_I32 = 9;         // elements: int32_t
inline constexpr uint32_t RUX_ARRAY_STRING = 10;      // elements: RuxString* (owned by the array)
inline constexpr uint32_t RUX_ARRAY_UUID = 18;        // elements: RuxUuid
inline constexpr uint32_t RUX_ARRAY_DATE_TIME = 19;   // elements: double, seconds since
                                                      // 1970-01-01 00:00 UTC

// An element of a RUX_ARRAY_LOG_CONFIG array: a logger's full name and a level text ("TRACE",
// "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF", or empty: the logger inherits). Both strings
// are owned by the array.
struct RuxLogConfigEntry {
  RuxString* logger;
  RuxString* level;
};

// A runtime array: its element count, then the elements.
struct RuxArray {
  uint64_t count;
  void* elements;
  uint32_t type;

  RuxString** strings() const { return static_cast<RuxString**>(elements); }
  RuxUuid* uuids() const { return static_cast<RuxUuid*>(elements); }
  RuxLogConfigEntry* logConfig() const { return static_cast<RuxLogConfigEntry*>(elements); }
};

// Permissions asked of checkPermission.
inline constexpr uint32_t RUX_PERM_READ_METADATA = 1;
inline constexpr uint32_t RUX_PERM_ADMINISTER = 2;
inline constexpr uint32_t RUX_PERM_WRITE_METADATA = 3;  // the metadata server's updates

// The runtime's reference to one component. The use count changes only by atomic add; whoever
// takes it to 0 ends the reference with destroyCompRef.
struct CompRef {
  RuxClassObject* classObject = nullptr;
  uint32_t flags = 0;
  std::atomic<uint64_t> useCount{1};  // the creator's use
  void* component = nullptr;          // the class's own record, null once it is gone
  ServerInfoRec* serverInfo = nullptr;  // its call figures (hq/rux_server_info.h), or null
};

}  // namespace hq
