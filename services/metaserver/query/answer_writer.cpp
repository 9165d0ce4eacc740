/*
 * Builds answers as text from repository objects, which refer to each other by id. A query's
 * answer keeps one growing list that serves as both output order and work queue: it starts with
 * the selected objects, and writing an object appends those its template's associations list. An
 * object read fills the same kind of list once, then writes each entry whole. Ids that the
 * repository does not know are dropped in both.
 */
#include "services/metaserver/query/answer_writer.h"

#include <unordered_set>

#include "services/metaserver/repository/xml_text.h"

namespace hq::meta {
namespace {

// In a template this name stands for the object's own property list, not for an association to
// follow.
constexpr std::string_view kProperties = "Properties";

// Writes nothing for an empty list, so that appendElement can still close the object as an empty
// element.
void appendProperties(std::string* out, const MetaObject& object) {
  if (object.properties.empty()) return;
  out->append("<Properties>");
  for (const auto& [name, value] : object.properties) {
    out->append("<Property");
    appendXmlAttribute(out, "PropertyName", name);
    appendXmlAttribute(out, "DefaultValue", value);
    out->append("/>");
  }
  out->append("</Properties>");
}

// The list carries only ids; the objects themselves are written as elements of their own beside
// the one that lists them.
void appendList(std::string* out, std::string_view name, const std::vector<const MetaObject*>& listed) {
  if (listed.empty()) return;
  out->append("<").append(name).append(">");
  for (const MetaObject* object : listed) {
    out->append("<ObjRef");
    appendXmlAttribute(out, "Id", object->id);
    out->append("/>");
  }
  out->append("</").append(name).append(">");
}

// Attributes and children are finished XML and go in as they stand, so values must be escaped
// before they get here. With type T, an Id of x and no children the result is <T Id="x"/>.
void appendElement(std::string* out, const MetaObject& object, const std::string& attributes,
                   const std::string& children) {
  out->append("<").append(object.type).append(attributes);
  if (children.empty()) {
    out->append("/>");
    return;
  }
  out->append(">").append(children).append("</").append(object.type).append(">");
}

// Keeps the order of the ids, and an id given twice is listed twice; only AnswerObjects removes
// repeats.
std::vector<const MetaObject*> listedObjects(const Repository& repository, const std::vector<std::string>& ids) {
  std::vector<const MetaObject*> listed;
  for (const std::string& id : ids)
    if (const MetaObject* object = repository.find(id)) listed.push_back(object);
  return listed;
}

// The objects of one answer, each once, in the order they joined.
class AnswerObjects {
 public:
  // Objects are told apart by address, so the repository must stay in place while the answer is
  // built.
  void add(const MetaObject* object) {
    if (seen_.insert(object).second) order_.push_back(object);
  }
  size_t size() const { return order_.size(); }
  const MetaObject* operator[](size_t i) const { return order_[i]; }

 private:
  std::unordered_set<const MetaObject*> seen_;
  std::vector<const MetaObject*> order_;
};

// The Id is written whether or not the template names it. Without a template every attribute
// follows; with one, only those it names and the object has, in its order.
std::string templatedAttributes(const MetaObject& object, const ObjectTemplate* objectTemplate) {
  std::string out;
  appendXmlAttribute(&out, "Id", object.id);
  if (!objectTemplate) {
    for (const auto& [name, value] : object.attributes) appendXmlAttribute(&out, name, value);
    return out;
  }
  // The reader tells a hatcher from a server by PublicType, which not every template asks for.
  const std::string* publicType = object.type == "ServerComponent" ? object.attribute("PublicType") : nullptr;
  // Written ahead of the template's own attributes, so the loop below has to skip it: an attribute
  // given twice would make the XML malformed.
  if (publicType) appendXmlAttribute(&out, "PublicType", *publicType);
  for (const std::string& name : objectTemplate->attributes) {
    const std::string* value = object.attribute(name);
    if (value && !(publicType && name == "PublicType")) appendXmlAttribute(&out, name, *value);
  }
  return out;
}

// Takes no template: all attributes, properties and associations are written.
std::string wholeObject(const MetaObject& object, const Repository& repository) {
  std::string attributes;
  appendXmlAttribute(&attributes, "Id", object.id);
  for (const auto& [name, value] : object.attributes) appendXmlAttribute(&attributes, name, value);
  std::string children;
  appendProperties(&children, object);
  for (const auto& [name, ids] : object.associations) appendList(&children, name, listedObjects(repository, ids));
  std::string out;
  appendElement(&out, object, attributes, children);
  return out;
}

}  // namespace

bool writeQueryAnswer(const std::vector<const MetaObject*>& selected, const QueryOptions& options,
                      const Repository& repository, SearchEvaluator* evaluator, size_t maxBytes, std::string* out) {
  AnswerObjects objects;
  for (const MetaObject* object : selected) objects.add(object);
  std::string body;
  // The size is read anew on each round because the body adds objects. If A is selected and lists
  // B and A, the order becomes A, B, and the second A is ignored, so cycles end.
  for (size_t i = 0; i < objects.size() && !evaluator->exhausted(); ++i) {
    // Refers to the repository's object, not to a slot of the list, so it stays valid when the
    // list grows below.
    const MetaObject& object = *objects[i];
    const ObjectTemplate* objectTemplate = options.templateFor(object.type);
    std::string children;
    // An object without a template gets no children and leads to no further objects.
    for (size_t a = 0; objectTemplate && a < objectTemplate->associations.size(); ++a) {
      const TemplateAssociation& association = objectTemplate->associations[a];
      if (association.name == kProperties) {
        appendProperties(&children, object);
        continue;
      }
      const std::vector<std::string>* ids = object.association(association.name);
      if (!ids) continue;
      std::vector<const MetaObject*> listed = association.search ? evaluator->filter(*association.search, *ids)
                                                                 : listedObjects(repository, *ids);
      appendList(&children, association.name, listed);
      // Objects the association's search turned down are neither listed nor followed.
      for (const MetaObject* next : listed) objects.add(next);
    }
    appendElement(&body, object, templatedAttributes(object, objectTemplate), children);
    // Checked after each object, so a large closure is given up early instead of being built in
    // full.
    if (body.size() > maxBytes) return false;
  }
  *out = body.empty() ? "<Objects/>" : "<Objects>" + body + "</Objects>";
  // The wrapper adds 19 bytes, so a body that just passed the check in the loop can still be too
  // long here.
  return out->size() <= maxBytes;
}

std::string writeObjectRead(const MetaObject& object, const Repository& repository) {
  AnswerObjects objects;
  objects.add(&object);
  // Walks the associations of the one object, not the growing list, which keeps the read to one
  // level.
  for (const auto& [name, ids] : object.associations)
    for (const MetaObject* listed : listedObjects(repository, ids)) objects.add(listed);
  std::string body;
  for (size_t i = 0; i < objects.size(); ++i) body += wholeObject(*objects[i], repository);
  return "<Objects>" + body + "</Objects>";
}

}  // namespace hq::meta
