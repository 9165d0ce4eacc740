#include "tools/hqcheckconfig/config_listing.h"

#include <string_view>

#include "hatcher/config/build/config_attribute_ids.h"
#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::checkconfig {
namespace {

std::string utf8(const char16_t* text, uint64_t length) {
  std::string out;
  if (!text || !fileio::utf8FromUtf16(std::u16string_view(text, length), out)) return "?";
  return out;
}

const char* kindName(uint32_t kind) {
  switch (kind) {
    case SHTC_GROUP_HATCHER: return "hatcher";
    case SHTC_GROUP_DEPENDENT_HATCHER: return "dependent hatcher";
    case SHTC_GROUP_SERVER: return "server";
    case SHTC_GROUP_LOGIN: return "login";
    default: return "record";
  }
}

bool isSecret(uint32_t id) { return id == SHTC_ATTR_PASSWORD || id == SHTC_ATTR_OPERATOR_PASSWORD; }

}  // namespace

std::string listDefinitions(const TypedOptionGroup* const* set, int32_t count) {
  std::string out;
  for (int32_t g = 0; g < count && set[g]; ++g) {
    const TypedOptionGroup* group = set[g];
    out += std::string(kindName(group->id)) + " " +
           (group->name ? utf8(group->name, group->nameLength) : "(no dn)") + "\n";
    for (int32_t i = 0; i < group->entryCount; ++i) {
      const TypedOption* option = group->entries[i];
      out += "    " + utf8(option->name, option->nameLength) + ":";
      for (int32_t v = 0; v < option->valueCount; ++v)
        out += " " + (isSecret(option->id) ? std::string("********")
                                           : utf8(option->values[v]->text, option->values[v]->textLength));
      out += "\n";
    }
  }
  return out;
}

}  // namespace hq::checkconfig
