// The answer's XML, read through the safe parse (platform/xml), checked against its shape.
#include <optional>

#include "platform/extensions/hqeomres/answer_model.h"
#include "platform/xml/safe_xml.h"

namespace hq::eomres {
namespace {

using xml::xmlAttribute;
using xml::xmlAttributeText;

std::string_view nameOf(const xmlNode* node) { return xml::xmlName(node); }

std::string at(const xmlNode* node) { return xml::xmlLinePrefix(node); }

// The parse's refusals in the reader's words; a malformed text keeps the parser's line.
xml::XmlDocPtr parse(std::string_view text, std::string* reason) {
  // The refusal kind tells the size bound and the document type apart from other failures, whose
  // text in reason is left as the parse wrote it.
  xml::XmlRefusal refusal = xml::XmlRefusal::None;
  xml::XmlDocPtr doc = xml::parseSafeXml(text, kMaxAnswerXmlBytes, reason, &refusal);
  if (refusal == xml::XmlRefusal::TooLarge)
    *reason = "the text is above the bound of " + std::to_string(kMaxAnswerXmlBytes) + " bytes";
  else if (refusal == xml::XmlRefusal::Doctype)
    *reason = "a document type declaration is not allowed";
  return doc;
}

// The element children of node; false with the reason when anything but blanks stands between them.
bool elementChildren(const xmlNode* node, std::vector<const xmlNode*>* out, std::string* reason) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    // Whitespace between elements is skipped, while other text or a comment node fails the whole
    // answer. The children found before it stay in out, so callers must not use the list after
    // false.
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
  // An absent attribute and an empty one end in the same refusal, so a caller that gets true holds
  // a non-empty text.
  std::optional<std::string> found = xmlAttribute(node, name);
  if (found && !found->empty()) {
    *value = std::move(*found);
    return true;
  }
  *reason = at(node) + "<" + std::string(nameOf(node)) + "> has no " + std::string(name);
  return false;
}

// The names must be non-empty, but a missing DefaultValue is stored as empty text and so looks the
// same as one given empty. Repeated names are kept as separate entries in answer order.
bool readProperties(const xmlNode* node, AnswerObject* object, std::string* reason) {
  std::vector<const xmlNode*> children;
  if (!elementChildren(node, &children, reason)) return false;
  for (const xmlNode* property : children) {
    std::vector<const xmlNode*> inner;
    if (nameOf(property) != "Property" || !elementChildren(property, &inner, reason) || !inner.empty()) {
      // elementChildren may have written a more exact reason already, which is kept. This works
      // because reason is empty on entry: readAnswer passes a fresh string.
      if (reason->empty()) *reason = at(property) + "<Properties> holds other than empty <Property> elements";
      return false;
    }
    std::string name;
    if (!required(property, "PropertyName", &name, reason)) return false;
    object->properties.emplace_back(std::move(name), xmlAttribute(property, "DefaultValue").value_or(""));
  }
  return true;
}

// The element's own name becomes the association's name. An element without children still gives
// an entry with no ids, and two elements of one name give two entries rather than a merged one.
bool readAssociation(const xmlNode* node, AnswerObject* object, std::string* reason) {
  std::vector<const xmlNode*> children;
  if (!elementChildren(node, &children, reason)) return false;
  std::vector<std::string> ids;
  for (const xmlNode* ref : children) {
    if (nameOf(ref) != "ObjRef") {
      *reason = at(ref) + "association " + std::string(nameOf(node)) + " holds other than <ObjRef> elements";
      return false;
    }
    // The slot is made first and filled in place; on failure the local list is dropped whole, so
    // the half-filled slot never reaches the object.
    if (!required(ref, "Id", &ids.emplace_back(), reason)) return false;
  }
  object->associations.emplace_back(std::string(nameOf(node)), std::move(ids));
  return true;
}

// An object needs a non-empty Id; its other attributes, properties and associations are optional.
// The id is kept apart from the attributes, so attribute("Id") finds nothing.
bool readObject(const xmlNode* node, AnswerObject* object, std::string* reason) {
  object->type = nameOf(node);
  if (!required(node, "Id", &object->id, reason)) return false;
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
    std::string_view name(reinterpret_cast<const char*>(attr->name));
    if (name != "Id") object->attributes.emplace_back(std::string(name), xmlAttributeText(attr));
  }
  std::vector<const xmlNode*> children;
  if (!elementChildren(node, &children, reason)) return false;
  for (const xmlNode* child : children) {
    // Any child element not named Properties is taken for an association, so an unknown name is
    // accepted here as long as it holds nothing but ObjRef elements.
    bool read = nameOf(child) == "Properties" ? readProperties(child, object, reason)
                                               : readAssociation(child, object, reason);
    if (!read) return false;
  }
  return true;
}

}  // namespace

const std::string* AnswerObject::attribute(std::string_view name) const {
  // The pointer leads into this object's own list and is good only while that list is unchanged.
  for (const NamedText& attr : attributes)
    if (attr.first == name) return &attr.second;
  return nullptr;
}

// The map holds positions rather than pointers because objects grows while the answer is read,
// which may move its elements. For the same reason a pointer returned here must not be kept across
// a later addition.
const AnswerObject* Answer::find(std::string_view id) const {
  auto it = byId.find(std::string(id));
  return it == byId.end() ? nullptr : &objects[it->second];
}

// The caller passes an empty Answer. On false it may hold the objects read so far, the last one
// perhaps half filled, and should be dropped.
bool readAnswerXml(std::string_view xml, Answer* out, std::string* reason) {
  auto doc = parse(xml, reason);
  if (!doc) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  // An <Objects> without children is well-shaped: it gives true and no objects, and readResults
  // turns that into its not-found status.
  if (!root || nameOf(root) != "Objects") {
    *reason = "the root element is not <Objects>";
    return false;
  }
  std::vector<const xmlNode*> children;
  if (!elementChildren(root, &children, reason)) return false;
  for (const xmlNode* node : children) {
    AnswerObject& object = out->objects.emplace_back();
    if (!readObject(node, &object, reason)) return false;
    // The position is that of the object just added, so the third object is entered as 2. Ids must
    // be unique because associations name their targets by id alone.
    if (!out->byId.emplace(object.id, out->objects.size() - 1).second) {
      *reason = at(node) + "the object " + object.id + " is given twice";
      return false;
    }
  }
  return true;
}

}  // namespace hq::eomres
