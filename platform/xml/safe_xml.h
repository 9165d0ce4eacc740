// The one way XML from outside (repository files, options texts, metadata answers) is parsed:
// libxml2 with no DTD (a document type declaration stops the parse before its declarations are
// read, so no entity is ever declared or expanded), no network, a size bound checked before the
// parse, and errors captured as one line instead of printed.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hq::xml {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Why a parse gave no tree, for callers that word each refusal their own way.
enum class XmlRefusal { None, TooLarge, Doctype, Malformed };

// Parses `text` (UTF-8) into a tree: null, with a one-line reason naming the line, for text above
// `maxBytes`, text that is not well-formed, or text that declares a document type.
XmlDocPtr parseSafeXml(std::string_view text, size_t maxBytes, std::string* error,
                       XmlRefusal* refusal = nullptr);

// Whether `node` holds only elements (and comments and white space between them): false, with
// the reason, for text, processing instructions or CDATA.
bool onlyElementChildren(const xmlNode* node, std::string* error);

// An attribute's value (its text and entity parts joined), or nothing when the element has none
// of that name.
std::optional<std::string> xmlAttribute(const xmlNode* node, std::string_view name);

// The value of one attribute node.
std::string xmlAttributeText(const xmlAttr* attr);

// "line N: " for messages about a node.
std::string xmlLinePrefix(const xmlNode* node);

inline std::string_view xmlName(const xmlNode* node) {
  return reinterpret_cast<const char*>(node->name);
}

}  // namespace hq::xml
