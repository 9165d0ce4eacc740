// A Repository written as its file (docs/metadata.md, "Repository files"), and the check that
// what is written reads back the same.
#include <unordered_set>

#include "services/metaserver/repository/meta_repository.h"
#include "services/metaserver/repository/private_file.h"
#include "services/metaserver/repository/xml_text.h"

namespace hq::meta {
namespace {

// The reader derives this association and refuses it in a file, so it is left out on writing.
constexpr std::string_view kDerived = "UsedByComponents";

// Types, attribute names and association names go into the file without escaping, so they have to
// be valid names as they stand.
bool checkName(std::string_view what, std::string_view name, const MetaObject& object, std::string* error) {
  if (isXmlName(name)) return true;
  *error = "object \"" + object.id + "\": " + std::string(what) + " \"" + std::string(name) + "\" is no XML name";
  return false;
}

bool checkText(std::string_view what, std::string_view text, const MetaObject& object, std::string* error) {
  if (isXmlText(text)) return true;
  *error = "object \"" + object.id + "\": " + std::string(what) +
           " holds bytes that are not UTF-8 or characters XML cannot carry";
  return false;
}

// Checks one object against the rules the reader applies. ids has to hold the ids of the whole
// repository already, as an association may list an object that comes later.
bool checkObject(const MetaObject& object, const std::unordered_set<std::string_view>& ids, std::string* error) {
  if (!checkName("the type", object.type, object, error)) return false;
  for (const auto& [name, value] : object.attributes) {
    // The id is written from object.id; an "Id" here as well would put the same attribute twice on
    // one element, which is not well-formed XML.
    if (name == "Id") {
      *error = "object \"" + object.id + "\": Id is an attribute of its own";
      return false;
    }
    if (!checkName("the attribute", name, object, error) || !checkText(name, value, object, error)) return false;
  }
  for (const auto& [name, value] : object.properties)
    if (name.empty() || !checkText("a property name", name, object, error) ||
        !checkText("property " + name, value, object, error)) {
      // An empty name stops the condition before checkText has written a message, so it gets its
      // own here; otherwise the message from checkText stands.
      if (name.empty()) *error = "object \"" + object.id + "\": a property without a name";
      return false;
    }
  for (const auto& [name, listed] : object.associations) {
    if (!checkName("the association", name, object, error)) return false;
    // The reader would take an element of this name for a property, so the association would not
    // come back as one.
    if (name == "Property") {
      *error = "object \"" + object.id + "\": \"Property\" names properties, not an association";
      return false;
    }
    // Derived lists are checked too, although they are not written.
    for (const std::string& id : listed)
      if (!ids.count(id)) {
        *error = "object \"" + object.id + "\": " + name + " lists \"" + id + "\", which the repository does not hold";
        return false;
      }
  }
  return true;
}

}  // namespace

bool checkRepository(const Repository& repository, std::string* error) {
  if (!isXmlText(repository.name)) {
    *error = "the repository's name is not UTF-8 or holds characters XML cannot carry";
    return false;
  }
  // Views into the repository's own strings, valid as long as it is not changed during the check.
  std::unordered_set<std::string_view> ids;
  for (const MetaObject& object : repository.objects) {
    if (object.id.empty() || !isXmlText(object.id)) {
      *error = "an object of type \"" + object.type + "\" has no Id, or one XML cannot carry";
      return false;
    }
    if (!ids.insert(object.id).second) {
      *error = "the Id \"" + object.id + "\" is used twice";
      return false;
    }
  }
  // A second pass, because the first has to collect the ids of all objects before any list can be
  // checked.
  for (const MetaObject& object : repository.objects)
    if (!checkObject(object, ids, error)) return false;
  return true;
}

// Makes no checks of its own: it relies on checkRepository having accepted the repository, since
// types and names are copied in raw.
std::string writeRepository(const Repository& repository) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Repository";
  appendXmlAttribute(&out, "Name", repository.name);
  out += ">\n";
  for (const MetaObject& object : repository.objects) {
    out += "  <" + object.type;
    appendXmlAttribute(&out, "Id", object.id);
    for (const auto& [name, value] : object.attributes) appendXmlAttribute(&out, name, value);
    // Gathered apart from the start tag, so that an object with nothing inside can be closed as a
    // single empty element. An object whose only association is the derived one ends up that way
    // too.
    std::string body;
    for (const auto& [name, value] : object.properties) {
      body += "    <Property";
      appendXmlAttribute(&body, "Name", name);
      appendXmlAttribute(&body, "Value", value);
      body += "/>\n";
    }
    for (const auto& [name, listed] : object.associations) {
      if (name == kDerived) continue;
      // An empty list is still written, as `<Name/>`, so that it reads back as an empty list and
      // not as an absent association.
      body += "    <" + name + (listed.empty() ? "/>\n" : ">");
      if (listed.empty()) continue;
      for (const std::string& id : listed) {
        body += "<Ref";
        appendXmlAttribute(&body, "Id", id);
        body += "/>";
      }
      body += "</" + name + ">\n";
    }
    out += body.empty() ? "/>\n" : ">\n" + body + "  </" + object.type + ">\n";
  }
  out += "</Repository>\n";
  return out;
}

// The check comes first and stops the chain, so a repository that fails it does not touch the
// file.
bool writeRepositoryFile(const std::string& path, const Repository& repository, std::string* error) {
  return checkRepository(repository, error) && writePrivateFile(path, writeRepository(repository), error);
}

}  // namespace hq::meta
