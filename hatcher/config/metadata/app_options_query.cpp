// The options an application keeps in the metadata server: the query for the
// "WorkspaceServerConfigOptions" property of the application's software component, and the read
// of its answer.
#include <strings.h>

#include <string>

#include "hatcher/config/metadata/metadata_query.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/xml/safe_xml.h"

namespace hq {
namespace {

constexpr std::u16string_view kSearchHead =
    u"<XMLSelect search=\"*[@PropertyName='WorkspaceServerConfigOptions']"
    u"[AssociatedPropertySet/PropertySet/OwningObject/SoftwareComponent[@Name='";
constexpr std::u16string_view kSearchTail =
    u"']]\"/><Templates><Property DefaultValue=\"\"/></Templates>";

// An answer is one property or a few; this bounds what a wrong answer can cost.
constexpr size_t kMaxAnswerBytes = 1 << 20;

bool isDefaultValue(const xmlAttr* attr) {
  return strcasecmp(reinterpret_cast<const char*>(attr->name), "DefaultValue") == 0;
}

}  // namespace

std::u16string shtcAppOptionsQuery(std::u16string_view application) {
  std::u16string out(kSearchHead);
  return out.append(application).append(kSearchTail);
}

bool shtcAppOptionsRead(std::u16string_view answer, std::u16string* options) {
  options->clear();
  std::string text, error;
  if (!fileio::utf8FromUtf16(answer, text)) return false;
  xml::XmlDocPtr doc = xml::parseSafeXml(text, kMaxAnswerBytes, &error);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  for (const xmlNode* node = root ? root->children : nullptr; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
      if (!isDefaultValue(attr)) continue;
      std::string value = xml::xmlAttributeText(attr);
      if (value.empty()) continue;
      return fileio::appendUtf16FromUtf8(value, *options);
    }
  }
  return true;
}

}  // namespace hq
