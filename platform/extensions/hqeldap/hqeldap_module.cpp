// Entry of lib hqeldap: the LdapExtension object.
#include <new>

#include "hq/hqeldap.h"
#include "platform/extensions/hqeldap/ldap_session.h"

namespace hq::eldap {
namespace {

class LdapModule final : public LdapExtension {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  // The object comes from new in hqeldap below and frees itself here, so it must not be used
  // afterwards.
  void destroy() override { delete this; }

  // The session keeps the request's pool for its results, so the pool must outlive the connection.
  // Without a request or pool the result is null and nothing is posted.
  LdapConnection* connect(const LdapConnectRequest* request, StatusSink* sink, uint64_t) override {
    if (!request || !request->pool) return nullptr;
    return LdapSession::open(*request, sink);
  }

 private:
  // Null outputs are skipped, so a caller may ask for just one of the numbers.
  static Status interfaceVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
    if (version) *version = 7;
    if (release) *release = 1;
    if (modification) *modification = 1;
    return 0;
  }
};

}  // namespace
}  // namespace hq::eldap

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqeldap(hq::ExtContext*) {
  return new (std::nothrow) hq::eldap::LdapModule();
}
