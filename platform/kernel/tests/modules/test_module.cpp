// A minimal module for the loader tests, built in three forms: a good one (hqkttest), one that
// answers an older interface version (hqktold) and one without the module exports (hqktbare).
#include <cstdint>

#include "hq/extension.h"

#if HQKT_EXPORTS
namespace {

class TestObject final : public hq::ExtModuleHeader {
 public:
  hq::Status getVersion(uint64_t* v, uint64_t* r, uint64_t* m) override { return fill(v, r, m); }
  hq::Status getApiVersion(uint64_t* v, uint64_t* r, uint64_t* m) override { return fill(v, r, m); }
  void destroy() override { delete this; }

 private:
  static hq::Status fill(uint64_t* v, uint64_t* r, uint64_t* m) {
    *v = 7;
    *r = 1;
    *m = 1;
    return 0;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) hq::Status hqextver(hq::HostKernel*,
                                                                    uint64_t* version,
                                                                    uint64_t* release) {
  *version = HQKT_VERSION;
  *release = 1;
  return 0;
}

extern "C" __attribute__((visibility("default"))) hq::Status hqvercn1(hq::VersionRecord*) {
  return 0;
}

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* HQKT_ENTRY(
    hq::ExtContext*) {
  return new TestObject();
}
#else
extern "C" int hqktbareValue() { return 1; }
#endif
