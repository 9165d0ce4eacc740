/*
 * Turns the options text of a query into a QueryOptions. The text is bounded, wrapped in a root
 * element and parsed as XML; OptionsReader then walks the tree strictly in order, XMLSelect first
 * and Templates after it, handing search texts to the expression parser. The first deviation stops
 * the walk with a false result and an error text that is passed up unchanged. The caller's result
 * is filled only when everything was read.
 */
#include "services/metaserver/query/query_options.h"

#include "platform/xml/safe_xml.h"
#include "services/metaserver/query/metadata_query.h"

namespace hq::meta {

using xml::XmlDocPtr;
using xml::onlyElementChildren;
using xml::parseSafeXml;
using xml::xmlAttribute;
using xml::xmlLinePrefix;
using xml::xmlName;

namespace {

// The options text is two elements side by side; a root of our own makes it one document. A
// text that closes it early leaves a second root or an unclosed element: not well-formed.
constexpr std::string_view kOpen = "<QueryOptions>";
constexpr std::string_view kClose = "</QueryOptions>";

size_t attributeCount(const xmlNode* node) {
  size_t count = 0;
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) ++count;
  return count;
}

// Holds pointers to the caller's result and error text, so both must outlive it. Each reading
// method returns false once the error is set, and its caller must then stop.
class OptionsReader {
 public:
  OptionsReader(QueryOptions* out, std::string* error) : out_(out), error_(error) {}

  bool read(const xmlNode* root) {
    if (!onlyElementChildren(root, error_)) return false;
    const xmlNode* select = nextElement(root->children);
    // With no first element there is nothing to step on from; the null is caught by the next
    // check.
    const xmlNode* templates = select ? nextElement(select->next) : nullptr;
    if (!select || xmlName(select) != "XMLSelect")
      return fail(root, "the options must begin with an XMLSelect element");
    // Without templates, the selected objects come with all their attributes and nothing else.
    if (!templates) return readSelect(select);
    if (xmlName(templates) != "Templates") return fail(select, "only a Templates element may follow XMLSelect");
    if (nextElement(templates->next)) return fail(templates, "nothing may follow Templates");
    // The select is read first, so when both parts are wrong the error is about the search.
    return readSelect(select) && readTemplates(templates);
  }

 private:
  // Returns the given node itself when it is an element, so callers pass node->next to move on.
  // Whitespace between elements is a text node and is skipped here.
  static const xmlNode* nextElement(const xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
  }

  bool fail(const xmlNode* node, const std::string& reason) {
    *error_ = xmlLinePrefix(node) + reason;
    return false;
  }

  // The parser's reason is put together with the element and the search text, since one options
  // text may hold many searches.
  bool readSearch(const xmlNode* node, const std::string& text, SearchExpression* out) {
    std::string why;
    if (parseSearchExpression(text, out, &why)) return true;
    return fail(node, "the search \"" + text + "\" of <" + std::string(xmlName(node)) + ">: " + why);
  }

  bool readSelect(const xmlNode* select) {
    std::optional<std::string> search = xmlAttribute(select, "search");
    // A search attribute that is present and a count of 1 together mean that it is the only one.
    if (!search || attributeCount(select) != 1 || select->children)
      return fail(select, "XMLSelect takes a search attribute and nothing else");
    return readSearch(select, *search, &out_->select);
  }

  bool readTemplates(const xmlNode* templates) {
    if (templates->properties) return fail(templates, "Templates takes no attribute");
    if (!onlyElementChildren(templates, error_)) return false;
    for (const xmlNode* node = nextElement(templates->children); node; node = nextElement(node->next)) {
      ObjectTemplate objectTemplate;
      objectTemplate.type = xmlName(node);
      // Finished templates are already in out_, so the lookup finds an earlier one of the same
      // type. A second would never be used, as templateFor() returns the first match.
      if (out_->templateFor(objectTemplate.type)) return fail(node, "a second template for " + objectTemplate.type);
      if (!readTemplate(node, &objectTemplate)) return false;
      out_->templates.push_back(std::move(objectTemplate));
    }
    return true;
  }

  // Attribute names are the request and their values must be empty: <T Name="" Desc=""> asks for
  // Name and Desc of objects of type T. Child elements name the associations to follow.
  bool readTemplate(const xmlNode* node, ObjectTemplate* out) {
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
      std::string name = reinterpret_cast<const char*>(attr->name);
      if (!xmlAttribute(node, name.c_str())->empty()) return fail(node, "template attributes are given as \"\"");
      out->attributes.push_back(std::move(name));
    }
    if (!onlyElementChildren(node, error_)) return false;
    for (const xmlNode* child = nextElement(node->children); child; child = nextElement(child->next)) {
      TemplateAssociation association;
      association.name = xmlName(child);
      for (const TemplateAssociation& earlier : out->associations)
        if (earlier.name == association.name) return fail(child, association.name + " named twice in a template");
      std::optional<std::string> search = xmlAttribute(child, "search");
      // The expected count is 1 with a search and 0 without, so a stray attribute is refused
      // either way. Properties is not a list of objects and so cannot be searched.
      if (child->children || attributeCount(child) != (search ? 1u : 0u) ||
          (search && association.name == "Properties"))
        return fail(child, "an association of a template is an empty element, with a search at most");
      // emplace() makes the optional hold an expression for the parser to fill. On failure the
      // half-read association is dropped with this local.
      if (search && !readSearch(child, *search, &association.search.emplace())) return false;
      out->associations.push_back(std::move(association));
    }
    return true;
  }

  QueryOptions* out_;
  std::string* error_;
};

}  // namespace

// The pointer leads into the templates vector and is valid only until that vector changes. Null
// means that no template was given for the type.
const ObjectTemplate* QueryOptions::templateFor(std::string_view type) const {
  for (const ObjectTemplate& objectTemplate : templates)
    if (objectTemplate.type == type) return &objectTemplate;
  return nullptr;
}

bool parseQueryOptions(std::string_view text, QueryOptions* out, std::string* error) {
  *out = QueryOptions{};
  // Checked before the copy below, so an oversized text costs no further memory.
  if (text.size() > kMaxOptionsBytes) {
    *error = "the options text is " + std::to_string(text.size()) + " bytes, above the bound of " +
             std::to_string(kMaxOptionsBytes);
    return false;
  }
  std::string document;
  document.reserve(kOpen.size() + text.size() + kClose.size());
  document.append(kOpen).append(text).append(kClose);
  // The bound is widened by the wrapper, 14 and 15 bytes, so a text of exactly 262144 bytes still
  // fits, at 262173 in all.
  XmlDocPtr doc = parseSafeXml(document, kOpen.size() + kMaxOptionsBytes + kClose.size(), error);
  if (!doc) return false;
  // Read into a local first: on failure the caller is left with empty options, not with half of
  // them.
  QueryOptions options;
  if (!OptionsReader(&options, error).read(xmlDocGetRootElement(doc.get()))) return false;
  *out = std::move(options);
  return true;
}

}  // namespace hq::meta
