// The server-runtime extension hqruxpeb: the state word of the hosting server, the host aliases
// and DNS name the server answers to (and a host's new name), the number converter and the class
// catalogue of the server runtime.
#pragma once

#include <cstdint>

#include "hq/call_ctx.h"
#include "hq/extension.h"
#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

struct RuxClassDesc;

// Server state words the hatcher tells apart; any other value accepts work.
inline constexpr uint32_t HQ_SERVER_STATE_RUNNING = 0;
inline constexpr uint32_t HQ_SERVER_STATE_PAUSED = 4;
inline constexpr uint32_t HQ_SERVER_STATE_PAUSING = 6;
inline constexpr uint32_t HQ_SERVER_STATE_STOPPING = 8;

// proxyList flags: the host is matched ignoring case, as host names compare.
inline constexpr uint32_t HQ_HOST_CASELESS = 1;

// Converter flags.
inline constexpr uint32_t HQ_NUMBER_DECIMAL = 1;

class ServerNumberConverter {
 public:
  // Reads the decimal text (length units, digits only) into *value; HQ_E_INVALID_ARG when it is
  // not a number or does not fit in 32 bits.
  virtual Status parse(const char16_t* text, uint32_t length, uint32_t flags, uint32_t* value) = 0;
  // Writes value as decimal text with a terminating zero into capacity units; *length (when
  // given) receives the units before the zero. HQ_E_BUFFER_TOO_SMALL when it does not fit.
  virtual Status format(uint32_t value, char16_t* buffer, uint32_t capacity, uint32_t flags,
                        uint32_t* length) = 0;

 protected:
  ~ServerNumberConverter() = default;
};

// The object the entry of hqruxpeb returns.
class ServerRuntime : public ExtModuleHeader {
 public:
  // The state word of the hosting server (HQ_SERVER_STATE_...); the hosting program sets it.
  virtual uint32_t serverState() = 0;
  virtual void setServerState(uint32_t state) = 0;
  // Records alias as a further name of the host primary; a repeated pair is kept once.
  virtual Status addHostAlias(const char16_t* primary, uint32_t primaryLength,
                              const char16_t* alias, uint32_t aliasLength) = 0;
  // The DNS name the server is known by (the latest call wins).
  virtual Status setDnsName(const char16_t* name, uint32_t length) = 0;
  // Null when the runtime has none.
  virtual ServerNumberConverter* numberConverter() = 0;
  // The proxy list of a host: the further names it is known by (the aliases recorded for it, in
  // the order they came, the host's own name left out), joined by ';', as a runtime string of
  // ctx. *out stays null when the host has no further name, or on a failure (the runtime's
  // status).
  virtual Status proxyList(CallCtx* ctx, const char16_t* host, uint32_t length, uint32_t flags,
                           RuxString** out) = 0;
  // The host-rename entry, called when another hatcher of a cluster reports that a host is known
  // by a new name: the new name is recorded as an alias of the old one, through the same list as
  // addHostAlias, so that the old host's proxy list offers it. Answers 0 (HQ_E_INVALID_ARG for a
  // null name). The list is the module's: every object its entry hands out shares it, so a name
  // recorded through one is seen through the hosting program's.
  virtual Status renameHost(const char16_t* newName, uint32_t newLength, const char16_t* oldName,
                            uint32_t oldLength) = 0;
  // The class catalogue: what the runtime's type libraries hold of class `clsid` (the entries
  // the class modules of this process entered at their load), or null when none holds it.
  virtual const RuxClassDesc* catalogueClass(const RuxUuid& clsid) {
    (void)clsid;
    return nullptr;
  }

 protected:
  ~ServerRuntime() = default;
};

}  // namespace hq
