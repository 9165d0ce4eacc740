// Entry of lib hqeomres: the HqEomres object.
#include <new>

#include "hq/hqeomres.h"
#include "platform/extensions/hqeomres/eomres_reader.h"

namespace hq::eomres {
namespace {

// Holds no state: both version calls share interfaceVersion, and readResults passes its arguments
// straight on.
class EomresModule final : public HqEomres {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  // Needs an object made with plain new, as hqeomres below makes it.
  void destroy() override { delete this; }

  Status readResults(const EomresRequest& request, TypedOptionGroup*** set, int32_t* groupCount) override {
    // The qualified name reaches the free function; a bare readResults would find this member and
    // recurse without end.
    return eomres::readResults(request, set, groupCount);
  }

 private:
  static Status interfaceVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
    // A caller may pass null for a part it does not want.
    if (version) *version = 7;
    if (release) *release = 1;
    if (modification) *modification = 1;
    return 0;
  }
};

}  // namespace
}  // namespace hq::eomres

// Gives null when memory runs out, so no exception leaves the C entry.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqeomres(hq::ExtContext*) {
  return new (std::nothrow) hq::eomres::EomresModule();
}
