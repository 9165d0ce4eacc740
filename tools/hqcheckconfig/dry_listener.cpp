/*
 * Answers a build's requests for listeners without opening a socket. createListener hands out an
 * object that just remembers its port, reports a successful start and gives the same port back as
 * the bound one.
 */
#include "tools/hqcheckconfig/dry_listener.h"

namespace hq::checkconfig {
namespace {

class DryListener final : public Listener {
 public:
  explicit DryListener(uint16_t port) : port_(port) {}
  // Valid only because createListener makes the object with new; the caller must not use it
  // afterwards.
  void destroy() override { delete this; }
  Status start(uint32_t, uint32_t) override { return HQ_OK; }
  uint16_t boundPort() override { return port_; }

 private:
  uint16_t port_;
};

}  // namespace

// The version a listener of the hatcher's own build must answer.
Status DryListenerService::getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
  *version = 9;
  *release = 4;
  *modification = 0;
  return HQ_OK;
}

Status DryListenerService::getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
  return getVersion(version, release, modification);
}

Listener* DryListenerService::createListener(const char16_t*, uint32_t, uint16_t port, uint32_t, const uint8_t*,
                                             uint32_t, uint32_t*) {
  return new DryListener(port);
}

}  // namespace hq::checkconfig
