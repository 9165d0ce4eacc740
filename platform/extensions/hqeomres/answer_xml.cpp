// The answer's XML through libxml2: no document type (a declaration stops the parse before its
// declarations are read, so no entity is declared or expanded), no network, libxml2's own depth
// and size limits, the bound checked first, errors kept as one line instead of printed.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <optional>

#include "platform/extensions/hqeomres/answer_model.h"

namespace hq::eomres {
namespace {

struct ParseNotes {
  bool doctype = false;
  std::string firstError;
};

ParseNotes* notesOf(void* ctx) { return static_cast<ParseNotes*>(static_cast<xmlParserCtxt*>(ctx)->_private); }

void refuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  notesOf(ctx)->doctype = true;
  xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
}

void keepFirstError(void* ctx, xmlError* error) {
  ParseNotes* notes = notesOf(ctx);
  if (!notes->firstError.empty() || !error || error->level < XML_ERR_ERROR) return;
  std::string message = error->message ? error->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  notes->firstError = "line " + std::to_string(error->line) + ": " + message;
}

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

DocPtr parse(std::string_view xml, std::string* reason) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  xmlParserCtxt* ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    *reason = "out of memory";
    return nullptr;
  }
  ParseNotes notes;
  ctxt->_private = &notes;
  ctxt->sax->internalSubset = refuseDoctype;
  ctxt->sax->serror = keepFirstError;
  // Without XML_PARSE_NOENT, XML_PARSE_DTDLOAD and XML_PARSE_HUGE nothing is substituted or loaded.
  const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES;
  DocPtr doc(xmlCtxtReadMemory(ctxt, xml.data(), int(xml.size()), nullptr, "UTF-8", options));
  const bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  if (notes.doctype) *reason = "a document type declaration is not allowed";
  else if (!doc || !wellFormed) *reason = notes.firstError.empty() ? "malformed XML" : notes.firstError;
  else return doc;
  return nullptr;
}

std::string_view nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string at(const xmlNode* node) { return "line " + std::to_string(xmlGetLineNo(node)) + ": "; }

std::string attrText(const xmlAttr* attr) {
  std::string value;
  for (const xmlNode* part = attr->children; part; part = part->next)
    if (part->content) value += reinterpret_cast<const char*>(part->content);
  return value;
}

std::optional<std::string> attribute(const xmlNode* node, std::string_view name) {
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
    if (std::string_view(reinterpret_cast<const char*>(attr->name)) == name) return attrText(attr);
  return std::nullopt;
}

// The element children of node; false with the reason when anything but blanks stands between them.
bool elementChildren(const xmlNode* node, std::vector<const xmlNode*>* out, std::string* reason) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) out->push_back(child);
    else if (child->type != XML_TEXT_NODE || !xmlIsBlankNode(child)) {
      *reason = at(child) + "<" + std::string(nameOf(node)) + "> holds something other than elements";
      return false;
    }
  }
  return true;
}

// A required attribute that must not be empty.
bool required(const xmlNode* node, std::string_view name, std::string* value, std::string* reason) {
  std::optional<std::string> found = attribute(node, name);
  if (found && !found->empty()) {
    *value = std::move(*found);
    return true;
  }
  *reason = at(node) + "<" + std::string(nameOf(node)) + "> has no " + std::string(name);
  return false;
}

bool readProperties(const xmlNode* node, AnswerObject* object, std::string* reason) {
  std::vector<const xmlNode*> children;
  if (!elementChildren(node, &children, reason)) return false;
  for (const xmlNode* property : children) {
    std::vector<const xmlNode*> inner;
    if (nameOf(property) != "Property" || !elementChildren(property, &inner, reason) || !inner.empty()) {
      if (reason->empty()) *reason = at(property) + "<Properties> holds other than empty <Property> elements";
      return false;
    }
    std::string name;
    if (!required(property, "PropertyName", &name, reason)) return false;
    object->properties.emplace_back(std::move(name), attribute(property, "DefaultValue").value_or(""));
  }
  return true;
}

bool readAssociation(const xmlNode* node, AnswerObject* object, std::string* reason) {
  std::vector<const xmlNode*> children;
  if (!elementChildren(node, &children, reason)) return false;
  std::vector<std::string> ids;
  for (const xmlNode* ref : children) {
    if (nameOf(ref) != "ObjRef") {
      *reason = at(ref) + "association " + std::string(nameOf(node)) + " holds other than <ObjRef> elements";
      return false;
    }
    if (!required(ref, "Id", &ids.emplace_back(), reason)) return false;
  }
  object->associations.emplace_back(std::string(nameOf(node)), std::move(ids));
  return true;
}

bool readObject(const xmlNode* node, AnswerObject* object, std::string* reason) {
  object->type = nameOf(node);
  if (!required(node, "Id", &object->id, reason)) return false;
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    std::string_view name(reinterpret_cast<const char*>(attr->name));
    if (name != "Id") object->attributes.emplace_back(std::string(name), attrText(attr));
  }
  std::vector<const xmlNode*> children;
  if (!elementChildren(node, &children, reason)) return false;
  for (const xmlNode* child : children) {
    bool read = nameOf(child) == "Properties" ? readProperties(child, object, reason)
                                               : readAssociation(child, object, reason);
    if (!read) return false;
  }
  return true;
}

}  // namespace

const std::string* AnswerObject::attribute(std::string_view name) const {
  for (const NamedText& attr : attributes)
    if (attr.first == name) return &attr.second;
  return nullptr;
}

const AnswerObject* Answer::find(std::string_view id) const {
  auto it = byId.find(std::string(id));
  return it == byId.end() ? nullptr : &objects[it->second];
}

bool readAnswerXml(std::string_view xml, Answer* out, std::string* reason) {
  if (xml.size() > kMaxAnswerXmlBytes || xml.size() > size_t(INT_MAX)) {
    *reason = "the text is above the bound of " + std::to_string(kMaxAnswerXmlBytes) + " bytes";
    return false;
  }
  DocPtr doc = parse(xml, reason);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || nameOf(root) != "Objects") {
    *reason = "the root element is not <Objects>";
    return false;
  }
  std::vector<const xmlNode*> children;
  if (!elementChildren(root, &children, reason)) return false;
  for (const xmlNode* node : children) {
    AnswerObject& object = out->objects.emplace_back();
    if (!readObject(node, &object, reason)) return false;
    if (!out->byId.emplace(object.id, out->objects.size() - 1).second) {
      *reason = at(node) + "the object " + object.id + " is given twice";
      return false;
    }
  }
  return true;
}

}  // namespace hq::eomres
