// Entry of lib hqnlsudb: the NlsUnicodeData object.
#include <new>

#include "hq/hqnlsudb.h"
#include "platform/extensions/hqnlsudb/category_mask.h"

namespace hq::nlsudb {
namespace {

class UnicodeDataModule final : public NlsUnicodeData {
 public:
  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  Status getApiVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    return interfaceVersion(version, release, modification);
  }
  void destroy() override { delete this; }
  uint32_t categoryMask(char16_t unit) override { return categoryMaskOf(unit); }

 private:
  static Status interfaceVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
    if (version) *version = 7;
    if (release) *release = 1;
    if (modification) *modification = 1;
    return 0;
  }
};

}  // namespace
}  // namespace hq::nlsudb

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqnlsudb(hq::ExtContext*) {
  return new (std::nothrow) hq::nlsudb::UnicodeDataModule();
}
