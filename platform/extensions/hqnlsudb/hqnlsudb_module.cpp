// Entry of lib hqnlsudb: the NlsUnicodeData object.
#include <new>

#include "hq/hqnlsudb.h"
#include "platform/extensions/hqnlsudb/category_mask.h"
#include "runtime/frame/extension_object.h"

namespace hq::nlsudb {
namespace {

class UnicodeDataModule final : public ExtensionObject<UnicodeDataModule, NlsUnicodeData> {
 public:
  // Works on a single UTF-16 unit: u'A' gives bit 0, so mask 1, while either half of a surrogate
  // pair gives bit 14 rather than the category of the whole character.
  uint32_t categoryMask(char16_t unit) override { return categoryMaskOf(unit); }
};

}  // namespace
}  // namespace hq::nlsudb

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqnlsudb(hq::ExtContext*) {
  return new (std::nothrow) hq::nlsudb::UnicodeDataModule();
}
