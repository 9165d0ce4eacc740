// hqexml: the XML extension. It parses a UTF-16 text into a read-only tree of elements and text
// nodes: no document type declaration is taken (so no entity is declared or expanded), nothing is
// fetched, and the text's size and the elements' depth are bounded.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class StatusSink;

// Node types.
inline constexpr uint32_t HQ_XML_ELEMENT_NODE = 1;
inline constexpr uint32_t HQ_XML_TEXT_NODE = 3;

// The largest text parse takes, in bytes of UTF-16; larger ones are refused with HQ_E_XML_TOO_LARGE.
inline constexpr uint64_t HQ_XML_MAX_BYTES = 1024 * 1024;
// The deepest nesting of elements, the root being at depth 1; deeper ones are refused with
// HQ_E_XML_TOO_DEEP.
inline constexpr uint32_t HQ_XML_MAX_DEPTH = 64;

// One node of a parsed document. Texts are UTF-16 with a NUL after them; every pointer stays valid
// until the document is destroyed. Comments and processing instructions are not in the tree,
// CDATA sections are text, and a text node of white space only is left out where its parent also
// holds elements (the layout between elements).
struct XmlNode {
  uint32_t type = 0;                    // HQ_XML_ELEMENT_NODE or HQ_XML_TEXT_NODE
  const char16_t* name = nullptr;       // an element's name as written (prefix included); u"" for text
  uint32_t nameLength = 0;              // units
  const char16_t* text = nullptr;       // a text node's text; an element's text children joined,
  uint32_t textLength = 0;              // or null when it has none
  const XmlNode* firstChild = nullptr;  // an element's first child, in document order
  const XmlNode* nextSibling = nullptr;
};

class XmlDocument {
 public:
  // Frees the document and every node of it.
  virtual void destroy() = 0;
  // The root element (never null).
  virtual const XmlNode* root() const = 0;

 protected:
  ~XmlDocument() = default;
};

// The object lib hqexml.so's entry returns.
class HqXml : public ExtModuleHeader {
 public:
  // Parses text (bytes long, an even count; the units in host order). Null on a refusal, whose
  // status is posted to sink (when given) at HQ_SEV_ERROR: HQ_E_XML_TOO_LARGE above
  // HQ_XML_MAX_BYTES, HQ_E_XML_TOO_DEEP past HQ_XML_MAX_DEPTH, HQ_E_XML_MALFORMED (with the reason)
  // for an odd length, text that is not UTF-16, a document type declaration or text that is not
  // well-formed XML (nesting past libxml2's own bound of 256 included), HQ_E_INVALID_ARG for no
  // text, HQ_E_NOMEM when memory ran out. An encoding named in the XML declaration is not read:
  // the text is UTF-16 whatever it says.
  virtual XmlDocument* parse(const char16_t* text, uint64_t bytes, StatusSink* sink) = 0;

 protected:
  ~HqXml() = default;
};

}  // namespace hq
