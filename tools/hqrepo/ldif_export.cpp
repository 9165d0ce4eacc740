/*
 * Writes a metadata repository as LDIF text. One pass over the objects turns each component and
 * login into a record; machine trees, machines and connections are not written on their own but
 * folded into the component that refers to them. Property names are translated through their
 * attribute id. Along the way the exporter remembers which objects it wrote or reached and counts
 * what had no place in LDIF, and from that it builds the closing notes for the caller.
 */
#include "tools/hqrepo/ldif_export.h"

#include <map>
#include <optional>
#include <set>

#include "hatcher/config/build/config_attribute_ids.h"
#include "tools/hqrepo/attribute_names.h"
#include "tools/hqrepo/ldif_value.h"
#include "tools/hqrepo/object_ids.h"
#include "tools/hqrepo/repository_shape.h"

namespace hq::repo {
namespace {

const std::string* attributeOf(const meta::MetaObject& object, std::string_view name) {
  return object.attribute(name);
}

// A text on a comment line: a line break in it would end the comment and start a line of data.
std::string commentText(std::string text) {
  // The cast matters where char is signed: without it the bytes of UTF-8 letters would be
  // negative, count as below 0x20 and be blanked.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

bool isSecret(uint32_t id) { return id == SHTC_ATTR_PASSWORD || id == SHTC_ATTR_OPERATOR_PASSWORD; }

// The lines of one record, in the order the import reads them back into the same object.
struct Record {
  std::string head;        // dn, objectClass and name
  std::string hosts;
  std::string ports;
  std::string properties;
  std::string login;
  std::string text() const { return head + hosts + ports + properties + login + "\n"; }
};

class Exporter {
 public:
  // Keeps a reference and a pointer, so the repository and the notes must outlive the exporter.
  Exporter(const meta::Repository& repository, std::vector<std::string>* notes)
      : repository_(repository), notes_(notes) {}

  std::string run() {
    std::string out = "# The hatchers, servers and logins of the repository \"" + commentText(repository_.name) +
                      "\", written by hqrepo export.\n\n";
    for (const meta::MetaObject& object : repository_.objects) {
      // Stays empty when the object's id has no dn; the object then gets a note and no record.
      std::optional<Record> record;
      if (object.type == kComponent) record = component(object);
      else if (object.type == kLogin) record = login(object);
      else continue;
      if (record) out += record->text();
    }
    // Must come after the loop, since any later component may still reach an object or add to the
    // counts.
    noteWhatWasLeft();
    return out;
  }

 private:
  std::optional<Record> start(const meta::MetaObject& object, const char* objectClass) {
    // Marked before the dn is checked: an object refused below gets a note of its own and must not
    // be counted again among the leftovers.
    written_.insert(object.id);
    const std::optional<std::string> dn = dnFromObjectId(object.id);
    if (!dn) {
      notes_->push_back(object.id + ": left out, its id cannot be read back from a dn");
      return std::nullopt;
    }
    Record record;
    record.head = ldifLine("dn", *dn, false) + ldifLine("objectClass", objectClass, false);
    return record;
  }

  void property(Record* record, uint32_t kind, const std::string& name, const std::string& value) {
    // A name outside the vocabulary gives id 0, for which ldifName has no name, so it ends up in
    // the counts below.
    uint32_t id = vocabularyId(name);
    // A hatcher's operator password may be written under either name; LDIF has one for it.
    if (id == SHTC_ATTR_OPERATOR_PASSWORD && kind == SHTC_GROUP_HATCHER) id = SHTC_ATTR_PASSWORD;
    const std::string ldif = ldifName(id, kind);
    if (ldif.empty()) {
      // Counted by name rather than noted one by one, so a property left out of 40 objects makes
      // one note.
      ++leftProperties_[name];
      return;
    }
    // Uses the id after the replacement above, so an operator password is marked as secret under
    // both of its names.
    record->properties += ldifLine(ldif, value, isSecret(id));
  }

  std::optional<Record> component(const meta::MetaObject& object) {
    const std::string* publicType = attributeOf(object, "PublicType");
    // A component without a PublicType, or with another one, is written as a server.
    const bool hatcher = publicType && *publicType == kHatcherType;
    const uint32_t kind = hatcher ? SHTC_GROUP_HATCHER : SHTC_GROUP_SERVER;
    std::optional<Record> record = start(object, hatcher ? "zelHatcher" : "zelServer");
    if (!record) return record;
    for (const auto& [name, value] : object.attributes) {
      // PublicType gets no line and no count, as the objectClass already expresses it.
      if (name == "Name") record->head += ldifLine(hatcher ? "zelHatcherCn" : "zelServerCn", value, false);
      else if (name != "PublicType") property(&*record, kind, name, value);
    }
    std::vector<std::string> hosts = machineNames(object);
    // ports() may add a host to the list, so it has to run before the host lines are made.
    // Record::text() still puts the hosts ahead of the ports.
    record->ports = ports(object, hatcher, &hosts);
    for (const std::string& host : hosts) record->hosts += ldifLine("zelMachineDNSName", host, false);
    for (const auto& [name, value] : object.properties) property(&*record, kind, name, value);
    for (const auto& [name, ids] : object.associations) {
      if (name == kLogins) record->login = loginLine(object, ids);
      else if (name != kUsing && name != kUsedBy && name != kConnections && name != kTrees)
        ++leftAssociations_[name];
    }
    return record;
  }

  // The first Login the list names; LDIF holds one login per server and nothing else there.
  std::string loginLine(const meta::MetaObject& object, const std::vector<std::string>& ids) {
    std::string line;
    for (const std::string& id : ids) {
      const meta::MetaObject* item = repository_.find(id);
      const std::optional<std::string> dn = dnFromObjectId(id);
      // Takes the first item that exists, is a login and has a dn. With a missing A followed by
      // logins B and C, B is written and A and C each get a note.
      if (line.empty() && item && item->type == kLogin && dn) {
        line = ldifLine("zelMultiUserObject", *dn, false);
        continue;
      }
      notes_->push_back(object.id + ": " + std::string(kLogins) + " item " + id + " left out (LDIF holds one login" +
                        (dn ? "" : " whose id is a dn") + " per server)");
    }
    return line;
  }

  // The names of the machines in the component's machine-group trees.
  std::vector<std::string> machineNames(const meta::MetaObject& object) {
    std::vector<std::string> names;
    const std::vector<std::string>* trees = object.association(kTrees);
    // The pointer is null when the component has no such association, and the loop then does not
    // run.
    for (size_t t = 0; trees && t < trees->size(); ++t) {
      const meta::MetaObject* tree = repository_.find((*trees)[t]);
      const std::string* type = tree ? attributeOf(*tree, "TreeType") : nullptr;
      // Trees of another type are not marked as reached, so they show up in the closing counts.
      if (!type || *type != kMachineGroup) continue;
      reached_.insert(tree->id);
      const std::vector<std::string>* members = tree->association(kMembers);
      for (size_t m = 0; members && m < members->size(); ++m) {
        const meta::MetaObject* machine = repository_.find((*members)[m]);
        const std::string* name = machine ? attributeOf(*machine, "Name") : nullptr;
        // A machine without a name has nothing to write and stays unreached, so it is counted as
        // well.
        if (!name) continue;
        reached_.insert(machine->id);
        names.push_back(*name);
      }
    }
    return names;
  }

  // A hatcher's operator and UUID ports, a server's one port; the host of the first connection
  // when no machine tree names one.
  std::string ports(const meta::MetaObject& object, bool hatcher, std::vector<std::string>* hosts) {
    std::string lines;
    std::set<std::string> used;  // protocols given already (a server has one port)
    const std::vector<std::string>* connections = object.association(kConnections);
    for (size_t i = 0; connections && i < connections->size(); ++i) {
      const meta::MetaObject* connection = repository_.find((*connections)[i]);
      if (!connection || connection->type != kConnection) continue;
      const std::string* protocol = attributeOf(*connection, "ApplicationProtocol");
      const std::string word = protocol ? *protocol : "";
      const bool operatorPort = hatcher && word == "Operator";
      const bool uuidPort = hatcher && word == "UUID";
      // For a hatcher the slot is the protocol, so it can have one operator and one UUID port. For
      // a server it is a constant, so its first connection takes the only place whatever its
      // protocol.
      const std::string slot = hatcher ? word : "server";
      // The order of the tests matters: a hatcher's connection with another protocol is refused
      // before it can enter the set. insert() reports false for a slot already taken, so a second
      // UUID connection is noted and skipped.
      if ((hatcher && !operatorPort && !uuidPort) || !used.insert(slot).second) {
        notes_->push_back(object.id + ": its " + (word.empty() ? "" : word + " ") + "connection " +
                          connection->id + " left out (LDIF holds " +
                          (hatcher ? "a hatcher's operator and UUID ports" : "one port per server") + ")");
        continue;
      }
      reached_.insert(connection->id);
      const std::string* host = attributeOf(*connection, "HostName");
      // Applies only while no host is known. If the operator connection names host a and the UUID
      // connection host b, just a is written.
      if (hosts->empty() && host) hosts->push_back(*host);
      const std::string* port = attributeOf(*connection, "Port");
      const std::string* service = attributeOf(*connection, "Service");
      // Only servers get a protocol line; for a hatcher the choice between the operator and UUID
      // names carries it.
      if (!hatcher && protocol) lines += ldifLine("zelProtocol", *protocol, false);
      if (port) lines += ldifLine(uuidPort ? "zelUUIDPort" : hatcher ? "zelOperatorPort" : "zelPort", *port, false);
      if (service)
        lines += ldifLine(uuidPort ? "zelUUIDService" : hatcher ? "zelOperatorService" : "zelService", *service, false);
    }
    return lines;
  }

  std::optional<Record> login(const meta::MetaObject& object) {
    std::optional<Record> record = start(object, "zelLogin");
    if (!record) return record;
    for (const auto& [name, value] : object.attributes) {
      // These three are matched by name and bypass property(), so the password has to be marked as
      // secret here.
      if (name == "Name") record->head += ldifLine("zelLoginCn", value, false);
      else if (name == "UserID") record->properties += ldifLine("zelLoginName", value, false);
      else if (name == "Password") record->properties += ldifLine("zelUserPassword", value, true);
      else property(&*record, SHTC_GROUP_LOGIN, name, value);
    }
    for (const auto& [name, value] : object.properties) property(&*record, SHTC_GROUP_LOGIN, name, value);
    return record;
  }

  void noteWhatWasLeft() {
    std::map<std::string, size_t> types;
    // Components and logins are all in written_ by now, so this counts the other types, such as
    // connections that no exported component took up.
    for (const meta::MetaObject& object : repository_.objects)
      if (!written_.count(object.id) && !reached_.count(object.id)) ++types[object.type];
    for (const auto& [type, count] : types)
      notes_->push_back(std::to_string(count) + " " + type + " object" + (count == 1 ? "" : "s") +
                        " left out (LDIF cannot hold them)");
    // The maps are sorted by name, so the notes come in the same order on each run.
    for (const auto& [name, count] : leftProperties_)
      notes_->push_back(name + ": " + std::to_string(count) + " value" + (count == 1 ? "" : "s") +
                        " left out (no directory attribute holds it)");
    for (const auto& [name, count] : leftAssociations_)
      notes_->push_back(name + ": " + std::to_string(count) + " association" + (count == 1 ? "" : "s") +
                        " left out (LDIF cannot hold it)");
  }

  const meta::Repository& repository_;
  std::vector<std::string>* notes_;
  std::set<std::string> written_;
  // Objects folded into a component's record; they have none of their own but are not lost.
  std::set<std::string> reached_;
  std::map<std::string, size_t> leftProperties_;
  std::map<std::string, size_t> leftAssociations_;
};

}  // namespace

std::string exportLdif(const meta::Repository& repository, std::vector<std::string>* notes) {
  // The exporter lives for this one call, so its sets and counts start empty for each export.
  return Exporter(repository, notes).run();
}

}  // namespace hq::repo
