/*
 * Turns UTF-16 XML text into a tree of XmlNode that owns all its memory. parseXmlTree checks the
 * arguments, build converts the text to UTF-8 and has it parsed, and TreeBuilder copies elements
 * and text recursively into an XmlDocumentImpl. Nothing in the result points into the libxml2
 * document; attributes, comments and processing instructions are left out.
 */
#include "platform/extensions/hqexml/xml_tree.h"

#include <deque>
#include <memory>
#include <new>

#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/xml/safe_xml.h"

namespace hq::xml {
namespace {

// Nodes and texts live in deques: an element of one never moves, so the pointers handed out stay
// valid as the tree grows.
class XmlDocumentImpl final : public XmlDocument {
 public:
  void destroy() override { delete this; }
  // The first node made is the root, so build must call newNode() for it before anything else;
  // front() of an empty deque is undefined.
  const XmlNode* root() const override { return &nodes_.front(); }

  XmlNode* newNode() { return &nodes_.emplace_back(); }
  const std::u16string& keep(std::u16string text) { return texts_.emplace_back(std::move(text)); }

 private:
  std::deque<XmlNode> nodes_;
  std::deque<std::u16string> texts_;
};

bool isTextNode(const xmlNode* node) {
  return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

// Looks at direct children only, not at deeper levels.
bool hasElementChild(const xmlNode* node) {
  for (const xmlNode* child = node->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) return true;
  return false;
}

std::u16string utf16(std::string_view utf8) {
  std::u16string text;
  fileio::appendUtf16FromUtf8(utf8, text);  // libxml2 hands over well-formed UTF-8 only
  return text;
}

std::u16string elementName(const xmlNode* node) {
  std::string name;
  if (node->ns && node->ns->prefix) name = std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":";
  name += xmlName(node);
  return utf16(name);
}

class TreeBuilder {
 public:
  explicit TreeBuilder(XmlDocumentImpl* doc) : doc_(doc) {}

  // Fills `into` from the element `from` at `depth`; false when an element lies past the bound.
  bool element(const xmlNode* from, XmlNode* into, uint32_t depth) {
    // The root is level 1, so an element at exactly HQ_XML_MAX_DEPTH is still taken. The check
    // also bounds this recursion.
    if (depth > HQ_XML_MAX_DEPTH) return false;
    const std::u16string& name = doc_->keep(elementName(from));
    into->type = HQ_XML_ELEMENT_NODE;
    into->name = name.c_str();
    into->nameLength = uint32_t(name.size());
    // Blank text counts as layout only beside child elements: <M> </M> keeps its blank, <M> <B/>
    // </M> loses both.
    const bool dropBlanks = hasElementChild(from);
    std::u16string text;
    bool hasText = false;
    // link is the field that the next child goes into: firstChild at first, then the nextSibling
    // of the child just added. This keeps document order without a special case for the first
    // child.
    const XmlNode** link = &into->firstChild;
    for (const xmlNode* child = from->children; child; child = child->next) {
      if (isTextNode(child) && !(dropBlanks && xmlIsBlankNode(child))) {
        XmlNode* node = textNode(child);
        // The element's own text joins its direct text nodes: <a>x<b/>y</a> gets "xy" and still
        // has 'x', b and 'y' as children.
        text.append(node->text, node->textLength);
        hasText = true;
        *link = node;
        link = &node->nextSibling;
      } else if (child->type == XML_ELEMENT_NODE) {
        XmlNode* node = doc_->newNode();
        // One element past the bound ends the whole walk; build then drops the unfinished tree.
        if (!element(child, node, depth + 1)) return false;
        *link = node;
        link = &node->nextSibling;
      }
    }
    // Without a text node the field stays as newNode() left it, which sets such an element apart
    // from one with text.
    if (hasText) {
      const std::u16string& kept = doc_->keep(std::move(text));
      into->text = kept.c_str();
      into->textLength = uint32_t(kept.size());
    }
    return true;
  }

 private:
  XmlNode* textNode(const xmlNode* from) {
    XmlNode* node = doc_->newNode();
    const std::u16string& text =
        doc_->keep(utf16(from->content ? reinterpret_cast<const char*>(from->content) : ""));
    node->type = HQ_XML_TEXT_NODE;
    node->name = u"";
    node->text = text.c_str();
    node->textLength = uint32_t(text.size());
    return node;
  }

  XmlDocumentImpl* doc_;
};

Status malformed(std::string* why, std::string reason) {
  *why = std::move(reason);
  return HQ_E_XML_MALFORMED;
}

Status build(const char16_t* text, uint64_t bytes, XmlDocument** out, std::string* why) {
  // Checked before the division below, which would silently drop the odd byte.
  if (bytes % 2) return malformed(why, "its length of " + std::to_string(bytes) + " bytes is odd");
  std::string utf8;
  if (!fileio::utf8FromUtf16(std::u16string_view(text, bytes / 2), utf8))
    return malformed(why, "it is not UTF-16 text");
  // UTF-8 takes at most 3 bytes where UTF-16 takes 2: the bound was checked on the UTF-16 bytes.
  XmlDocPtr parsed = parseSafeXml(utf8, HQ_XML_MAX_BYTES / 2 * 3, why);
  if (!parsed) return HQ_E_XML_MALFORMED;
  // Owns the tree until it is complete, so a depth refusal or an exception frees what was built so
  // far.
  auto doc = std::make_unique<XmlDocumentImpl>();
  XmlNode* root = doc->newNode();
  if (!TreeBuilder(doc.get()).element(xmlDocGetRootElement(parsed.get()), root, 1)) return HQ_E_XML_TOO_DEEP;
  *out = doc.release();
  return HQ_OK;
}

}  // namespace

Status parseXmlTree(const char16_t* text, uint64_t bytes, XmlDocument** out, std::string* why) {
  *out = nullptr;
  // A null text with zero bytes passes and goes on as an empty text.
  if (!text && bytes) return HQ_E_INVALID_ARG;
  // Comes before any conversion, so an oversized text costs no memory.
  if (bytes > HQ_XML_MAX_BYTES) return HQ_E_XML_TOO_LARGE;
  // Conversions and deques can throw on lack of memory; callers get a status instead, with *out
  // still null because build sets it last.
  try {
    return build(text, bytes, out, why);
  } catch (const std::bad_alloc&) {
    return HQ_E_NOMEM;
  }
}

}  // namespace hq::xml
