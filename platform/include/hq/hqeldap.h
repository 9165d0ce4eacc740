// hqeldap: the LDAP directory extension. A connection is made from a request that names the
// directory either by an LDAP URL or by host, port, bind name, password and search base; searches
// hand back the entries found as option groups whose options carry the attribute names and the
// value texts (ids and kinds are left for the caller to fill in).
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/mem_pool.h"

namespace hq {

class StatusSink;
struct TypedOptionGroup;

// What a connection is made from. Texts are UTF-16 with their lengths in units; a text without
// length is absent. With a URL ("ldap://host:port/base??sub", "ldaps://..."; the extension
// "StartTLS", or "!StartTLS" to refuse a connection where it cannot be had, asks for StartTLS),
// host, port and base come from the URL and the bind texts are not used.
struct LdapConnectRequest {
  MemPool* pool;              // groups, options, values and result arrays come from here
  uint32_t sizeHint;          // ignored: a search returns every entry or fails
  uint32_t reserved1[7];
  StatusSink* sink;           // failures of the connection's operations are posted here
  uint32_t timeoutMs;         // for connecting, binding and each search; 0: no time-out
  uint32_t flags;
  uint32_t port;              // 0: the LDAP port
  uint32_t reserved2;
  const char16_t* url;
  uint64_t urlLength;
  const char16_t* bindPassword;  // never logged or posted
  uint64_t bindPasswordLength;
  const char16_t* host;
  uint64_t hostLength;
  const char16_t* bindName;      // with a password: a simple bind under this name
  uint64_t bindNameLength;
  const char16_t* base;          // the base of mode-0 searches
  uint64_t baseLength;
};

// Search modes.
inline constexpr uint32_t HQ_LDAP_SEARCH_SUBTREE = 0;  // text: a filter, from the base down
inline constexpr uint32_t HQ_LDAP_READ_ENTRY = 16;     // text: the name (DN) of the one entry

// A search result: a null-terminated array of entries from the request's pool. A caller who takes
// an entry out replaces it by null and frees it later with hqTypedOptionGroupFree; releaseEntries
// frees the array with the entries still in it.
class LdapConnection {
 public:
  virtual void release() = 0;                                                        // slot 2
  virtual void releaseEntries(TypedOptionGroup** entries) = 0;                       // slot 8
  // attributes: a null-terminated list of NUL-terminated attribute names. Mode 0 names each entry
  // by its DN as the directory gives it; mode 16 by the text asked for, and finds nothing (an
  // empty array) when the entry does not exist. Null after a failure, which is posted to sink;
  // a result cut short by a size limit is such a failure.
  virtual TypedOptionGroup** search(uint32_t mode, const char16_t* text, uint64_t textLength,
                                    const char16_t* const* attributes, StatusSink* sink) = 0;  // slot 13

 protected:
  ~LdapConnection() = default;
};

// What lib hqeldap's entry returns.
class LdapExtension : public ExtModuleHeader {
 public:
  // Connects (and binds) at once: null, with the reason posted to sink, when the directory cannot
  // be reached, TLS was asked for and cannot be had, or the bind is refused.
  virtual LdapConnection* connect(const LdapConnectRequest* request, StatusSink* sink,
                                  uint64_t reserved) = 0;                            // slot 10

 protected:
  ~LdapExtension() = default;
};

}  // namespace hq
