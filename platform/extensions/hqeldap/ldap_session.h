// A connection to an LDAP directory over libldap: connected and bound when made, searched by
// filter or read by name, entries handed out as option groups.
#pragma once

#include <ldap.h>
#include <sys/time.h>

#include <string>

#include "hq/hqeldap.h"

namespace hq::eldap {

class LdapSession final : public LdapConnection {
 public:
  // Null, with the reason posted to sink, when the connection or its bind fails.
  static LdapSession* open(const LdapConnectRequest& request, StatusSink* sink);

  void release() override;
  void releaseEntries(TypedOptionGroup** entries) override;
  TypedOptionGroup** search(uint32_t mode, const char16_t* text, uint64_t textLength,
                            const char16_t* const* attributes, StatusSink* sink) override;

 private:
  LdapSession(LDAP* ld, MemPool* pool, std::string base, uint32_t timeoutMs);
  ~LdapSession();

  TypedOptionGroup** entriesOf(LDAPMessage* result, uint32_t mode, std::u16string_view asked,
                               StatusSink* sink);

  LDAP* ld_;
  MemPool* pool_;
  std::string base_;
  timeval timeout_{};
  bool timed_;
};

}  // namespace hq::eldap
