/*
 * Parses the text of an object read into a flat store of objects that point at each other. The
 * text is capped, turned into UTF-8 and parsed, then the tree is walked once: top-level elements
 * become objects, their child elements associations. References between objects are only noted
 * during the walk and filled in at its end, as an object may be named before it appears. All texts
 * are copied, so the XML tree can go once the walk is over. The store is a deque because its
 * elements keep their addresses while it grows.
 */
#include "platform/rux/metadata/object_read.h"

#include <map>

#include "platform/rux/text_utf8.h"
#include "platform/xml/safe_xml.h"

namespace hq::rux {
namespace {

// UTF-8 from UTF-16 takes at most three bytes a unit.
constexpr size_t kObjectReadMaxBytes = kObjectReadMaxUnits * 3;

Status refuse(std::string* why, const char* what) {
  *why = what;
  return HQ_E_METADATA_ANSWER;
}

// Null, as libxml2 gives for a missing attribute, becomes an empty text.
std::u16string wide(const xmlChar* text) {
  std::u16string out;
  utf8ToUtf16(text ? reinterpret_cast<const char*>(text) : "", &out);  // libxml2 hands out UTF-8
  return out;
}

bool isElement(const xmlNode* node) { return node->type == XML_ELEMENT_NODE; }

// An ObjRef of an association, resolved once every object of the answer is known.
struct Reference {
  // The slot to fill is kept as owner and two indexes, not as a pointer to it, because the vectors
  // on the way may still move their elements as they grow.
  ReadObject* owner;
  size_t association;
  size_t item;
  std::u16string id;
};

class AnswerReader {
 public:
  explicit AnswerReader(ObjectRead* out) : out_(out) {}

  Status read(const xmlNode* root, std::string* why) {
    if (!root || wide(root->name) != u"Objects") return refuse(why, "it is not an Objects element");
    for (const xmlNode* node = root->children; node; node = node->next) {
      if (!isElement(node)) continue;
      ReadObject& object = addObject(node);
      const std::u16string* id = object.attribute(u"Id");
      if (!id) return refuse(why, "an object has no Id");
      // Only top-level objects are entered here, so an ObjRef finds those and not the in-place
      // items.
      if (!byId_.emplace(*id, &object).second) return refuse(why, "two objects have the same Id");
    }
    if (out_->objects.empty()) return refuse(why, "it holds no object");
    // resolve() may append stubs to the deque meanwhile; the owners' addresses stay valid.
    for (Reference& reference : references_)
      reference.owner->associations[reference.association].second[reference.item] = resolve(reference.id);
    return HQ_OK;
  }

 private:
  // An element as an object: its name the type, its attributes the object's.
  ReadObject& addElement(const xmlNode* node) {
    ReadObject& object = out_->objects.emplace_back();
    object.type = wide(node->name);
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
      // The string is allocated by libxml2 with entities such as &amp; replaced, and must go back
      // through xmlFree.
      xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
      object.attributes.emplace_back(wide(attribute->name), wide(value));
      xmlFree(value);
    }
    return object;
  }

  ReadObject& addObject(const xmlNode* node) {
    ReadObject& object = addElement(node);
    for (const xmlNode* child = node->children; child; child = child->next)
      if (isElement(child)) addAssociation(object, child);
    return object;
  }

  // ObjRef items name objects of the answer; any other item (a Property) is an object in place.
  void addAssociation(ReadObject& owner, const xmlNode* node) {
    auto& [name, items] = owner.associations.emplace_back(wide(node->name), std::vector<const ReadObject*>{});
    for (const xmlNode* item = node->children; item; item = item->next) {
      if (!isElement(item)) continue;
      if (wide(item->name) != u"ObjRef") {
        // Only the item's name and attributes are read; its child elements are passed over.
        items.push_back(&addElement(item));
        continue;
      }
      xmlChar* id = xmlGetProp(item, reinterpret_cast<const xmlChar*>("Id"));
      references_.push_back({&owner, owner.associations.size() - 1, items.size(), wide(id)});
      xmlFree(id);
      // Holds the place so that the order of the answer is kept: after one Property, an ObjRef is
      // noted with item 1 and slot 1 stays null until read() resolves it.
      items.push_back(nullptr);
    }
  }

  // An id the answer does not hold stays readable by its Id.
  const ReadObject* resolve(const std::u16string& id) {
    auto found = byId_.find(id);
    if (found != byId_.end()) return found->second;
    ReadObject& stub = out_->objects.emplace_back();
    stub.attributes.emplace_back(u"Id", id);
    // Entered as well, so further references to the same id share one stub. A stub has an empty
    // type.
    byId_.emplace(id, &stub);
    return &stub;
  }

  ObjectRead* out_;
  std::map<std::u16string, const ReadObject*> byId_;
  std::vector<Reference> references_;
};

}  // namespace

// The first match wins; null means absent, which differs from a present but empty text.
const std::u16string* ReadObject::attribute(std::u16string_view name) const {
  for (const auto& [key, value] : attributes)
    if (key == name) return &value;
  return nullptr;
}

const std::vector<const ReadObject*>* ReadObject::association(std::u16string_view name) const {
  for (const auto& [key, items] : associations)
    if (key == name) return &items;
  return nullptr;
}

Status readObjectAnswer(std::u16string_view answer, ObjectRead* out, std::string* why) {
  *out = ObjectRead{};
  // Checked before the conversion, so an oversized answer is not copied first.
  if (answer.size() > kObjectReadMaxUnits) return refuse(why, "it is larger than an object read may be");
  std::string text;
  if (!utf16ToUtf8(answer, &text)) return refuse(why, "it is not well-formed UTF-16");
  // No declaration at all: entities could only be declared there, and none is ever sent.
  std::string parseError;
  xml::XmlRefusal refusal = xml::XmlRefusal::None;
  xml::XmlDocPtr doc = xml::parseSafeXml(text, kObjectReadMaxBytes, &parseError, &refusal);
  // The specific refusals are tested before the missing document, so that the log names the actual
  // reason.
  if (refusal == xml::XmlRefusal::Doctype) return refuse(why, "it holds a document type declaration");
  if (refusal == xml::XmlRefusal::TooLarge) return refuse(why, "it is larger than an object read may be");
  if (!doc) return refuse(why, "it is not well-formed XML");
  // A refusal midway can leave objects in *out with null slots, so *out is to be used on HQ_OK
  // only.
  return AnswerReader(out).read(xmlDocGetRootElement(doc.get()), why);
}

}  // namespace hq::rux
