// hqexml's tree: whatever the input (taken as UTF-16 units, odd lengths included), a parse gives a
// tree or a refusal. A tree holds only elements and text nodes, no element past the depth bound,
// texts NUL-terminated at their lengths, text nodes without children, and every element's text
// its text children joined.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "platform/extensions/hqexml/xml_tree.h"

using hq::fuzzing::require;

namespace {

void check(const hq::XmlNode* node, uint32_t depth) {
  require(node->name && node->name[node->nameLength] == u'\0');
  require(!node->text || node->text[node->textLength] == u'\0');
  if (node->type == hq::HQ_XML_TEXT_NODE) {
    require(node->text && node->nameLength == 0 && !node->firstChild);
    return;
  }
  require(node->type == hq::HQ_XML_ELEMENT_NODE && node->nameLength > 0 && depth <= hq::HQ_XML_MAX_DEPTH);
  std::u16string joined;
  bool hasText = false;
  for (const hq::XmlNode* child = node->firstChild; child; child = child->nextSibling) {
    check(child, depth + 1);
    if (child->type == hq::HQ_XML_TEXT_NODE) {
      joined.append(child->text, child->textLength);
      hasText = true;
    }
  }
  require(hasText == (node->text != nullptr));
  require(!hasText || joined == std::u16string(node->text, node->textLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto units = hq::fuzzing::utf16Units(data, size);
  hq::XmlDocument* doc = nullptr;
  std::string why;
  hq::Status status = hq::xml::parseXmlTree(units.data(), size, &doc, &why);
  require((status == hq::HQ_OK) == (doc != nullptr));
  require(status != hq::HQ_E_XML_MALFORMED || !why.empty());
  if (!doc) return 0;
  require(size % 2 == 0);
  check(doc->root(), 1);
  require(doc->root()->type == hq::HQ_XML_ELEMENT_NODE);
  doc->destroy();
  return 0;
}
