/*
 * Builds repository objects from parsed LDIF records in two passes. The first gives each record an
 * id and indexes hatchers and logins; the second makes components and logins, where a component
 * also brings its connections and a machine tree. Machines are pooled across components and
 * appended last, and then the id index is filled. What finds no place is counted or noted on the
 * way and reaches the caller only when the import succeeds. Importer::run must keep this order,
 * since later steps use what earlier ones collected.
 */
#include "tools/hqrepo/ldif_import.h"

#include <map>
#include <set>
#include <utility>

#include "hatcher/config/build/config_attribute_ids.h"
#include "tools/hqrepo/attribute_names.h"
#include "tools/hqrepo/object_ids.h"
#include "tools/hqrepo/repository_shape.h"

namespace hq::repo {
namespace {

constexpr uint32_t kUuidPort = SHTC_ATTR_UUID_PORT;
constexpr uint32_t kUuidService = SHTC_ATTR_UUID_SERVICE;

// The port a component is reached on, as a connection object will hold it.
struct PortText {
  std::string protocol;
  std::string port;
  std::string service;
  bool empty() const { return port.empty() && service.empty(); }
};

// Folds ASCII letters only; the bytes of other UTF-8 characters stay as they are, so "Ü" and "ü"
// remain different.
std::string caseless(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// Keeps the first value of a single-valued attribute; a repeated one is left out.
bool takeFirst(std::string* slot, const LdifAttribute& attribute) {
  // An empty slot stands for not yet taken, so an empty value does not use it up: the values "",
  // "a", "b" leave "a" in the slot, and only "b" is refused.
  if (!slot->empty()) return false;
  *slot = attribute.value;
  return true;
}

class Importer {
 public:
  Importer(const std::vector<LdifRecord>& records, meta::Repository* out) : records_(records), out_(out) {}

  bool run(std::vector<std::string>* notes, std::string* error) {
    // A server may stand before its hatcher or login in the file, so the ids of both are gathered
    // before the first object is made. A failure here leaves out_ without objects.
    if (!indexRecords(error)) return false;
    for (const LdifRecord& record : records_) addRecord(record);
    for (meta::MetaObject& machine : machines_) out_->objects.push_back(std::move(machine));
    // Positions are final only now that the last object is appended; inserting or reordering after
    // this would make the index point at other objects.
    for (size_t i = 0; i < out_->objects.size(); ++i) out_->byId.emplace(out_->objects[i].id, i);
    for (const auto& [name, count] : dropped_)
      notes_.push_back(name + ": " + std::to_string(count) +
                       (count == 1 ? " value" : " values") + " left out (a repository has no place for it)");
    notes->insert(notes->end(), notes_.begin(), notes_.end());
    return true;
  }

 private:
  bool indexRecords(std::string* error) {
    std::set<std::string> ids;
    for (const LdifRecord& record : records_) {
      if (record.dn.empty()) {
        *error = "a record without a dn cannot become an object";
        return false;
      }
      // Since "%" is escaped as well, different dns do not share an id, so an id seen before means
      // the same dn, compared with regard to case.
      const std::string id = objectIdFromDn(record.dn);
      if (!ids.insert(id).second) {
        *error = "the dn \"" + record.dn + "\" names two records";
        return false;
      }
      if (record.kind == SHTC_GROUP_HATCHER) hatcherIds_.push_back(id);
      if (record.kind == SHTC_GROUP_LOGIN) loginIds_.emplace(caseless(record.dn), id);
    }
    return true;
  }

  void addRecord(const LdifRecord& record) {
    switch (record.kind) {
      case SHTC_GROUP_HATCHER:
      case SHTC_GROUP_SERVER:
        addComponent(record);
        return;
      case SHTC_GROUP_LOGIN:
        addLogin(record);
        return;
      default:
        notes_.push_back(record.dn + ": left out (a repository holds hatchers, servers and logins only)");
    }
  }

  std::string findLogin(const std::string& dn) const {
    auto found = loginIds_.find(caseless(dn));
    return found == loginIds_.end() ? std::string() : found->second;
  }

  void drop(const LdifAttribute& attribute) { ++dropped_[attribute.name]; }

  // An attribute kept as a property under its vocabulary name, else left out.
  void addProperty(meta::MetaObject* object, const LdifAttribute& attribute) {
    const std::string name = vocabularyName(attribute.id);
    if (name.empty()) return drop(attribute);
    object->properties.emplace_back(name, attribute.value);
  }

  // What a hatcher or server record says, sorted by where the repository keeps it.
  struct Component {
    meta::MetaObject object;  // its properties in place
    std::string name;
    std::vector<std::string> hosts;
    PortText main;  // a hatcher's operator port, a server's port
    PortText uuid;  // a hatcher's UUID port
    std::string login;
  };

  // A hatcher's ports start with fixed protocols that name their connections, while a server's
  // protocol starts empty so that takeFirst can fill it from the record.
  Component readComponent(const LdifRecord& record, bool hatcher) {
    Component c{{std::string(kComponent), objectIdFromDn(record.dn), {}, {}, {}}, {}, {},
                {hatcher ? "Operator" : "", "", ""}, {"UUID", "", ""}, {}};
    for (const LdifAttribute& attribute : record.attributes) {
      bool taken = true;
      switch (attribute.id) {
        case SHTC_ATTR_NAME: taken = takeFirst(&c.name, attribute); break;
        case SHTC_ATTR_HOST_NAME: c.hosts.push_back(attribute.value); break;
        case SHTC_ATTR_PORT: taken = takeFirst(&c.main.port, attribute); break;
        case SHTC_ATTR_SERVICE: taken = takeFirst(&c.main.service, attribute); break;
        case kUuidPort: taken = hatcher && takeFirst(&c.uuid.port, attribute); break;
        case kUuidService: taken = hatcher && takeFirst(&c.uuid.service, attribute); break;
        case SHTC_ATTR_PROTOCOL:
          // A hatcher's protocol slot already holds Operator and takeFirst would refuse the value,
          // so it is kept as a property instead.
          if (hatcher) addProperty(&c.object, attribute);
          else taken = takeFirst(&c.main.protocol, attribute);
          break;
        case SHTC_ATTR_LOGIN_REF: taken = takeFirst(&c.login, attribute); break;
        // addProperty itself drops what it cannot place, so taken stays true and the value is not
        // counted twice.
        default: addProperty(&c.object, attribute);
      }
      if (!taken) drop(attribute);
    }
    return c;
  }

  void addComponent(const LdifRecord& record) {
    const bool hatcher = record.kind == SHTC_GROUP_HATCHER;
    Component c = readComponent(record, hatcher);
    const std::string loginId = c.login.empty() ? std::string() : findLogin(c.login);
    // A component without a login passes; only a reference that finds no record stops here. It
    // does so before bring runs, so no connection, tree or machine of the component is left
    // behind.
    if (!c.login.empty() && loginId.empty()) {
      notes_.push_back(record.dn + ": left out, its login \"" + c.login + "\" is not among the records");
      return;
    }
    meta::MetaObject& object = c.object;
    if (!c.name.empty()) object.attributes.emplace_back("Name", c.name);
    if (hatcher) object.attributes.emplace_back("PublicType", std::string(kHatcherType));
    // The record is not asked which hatcher it belongs to: with h1 and h2 in the file, s1 lists
    // both, in file order.
    if (!hatcher && !hatcherIds_.empty()) object.associations.emplace_back(std::string(kUsing), hatcherIds_);
    // A server without a port keeps its protocol (a queue server's MessageQueuing) as a property.
    if (!hatcher && c.main.empty() && !c.main.protocol.empty())
      object.properties.emplace_back(vocabularyName(SHTC_ATTR_PROTOCOL), c.main.protocol);
    // bring adds its associations to c.object, so it has to run before the object is moved away
    // below.
    std::vector<meta::MetaObject> brought = bring(c);
    // Connections come ahead of the machine tree in brought, so a first item of another type means
    // there is no port at all. The hatcher itself is still kept.
    if (hatcher && (brought.empty() || brought.front().type != kConnection))
      notes_.push_back(record.dn + ": a hatcher without operator or UUID port does not build from a repository");
    if (!loginId.empty()) object.associations.emplace_back(std::string(kLogins), std::vector<std::string>{loginId});
    out_->objects.push_back(std::move(object));
    for (meta::MetaObject& made : brought) out_->objects.push_back(std::move(made));
  }

  // The connections and machine tree the component brings, listed in its associations.
  std::vector<meta::MetaObject> bring(Component& c) {
    std::vector<meta::MetaObject> brought;
    std::vector<std::string> connections;
    // This order shows both in the objects and in the SourceConnections list: operator port, then
    // UUID port. A server's uuid is never filled, so a server gets at most one connection.
    for (const PortText* port : {&c.main, &c.uuid}) {
      if (port->empty()) continue;
      brought.push_back(connection(c.object.id, c.hosts, *port));
      connections.push_back(brought.back().id);
    }
    if (!connections.empty()) c.object.associations.emplace_back(std::string(kConnections), connections);
    if (!c.hosts.empty()) {
      brought.push_back(machineTree(c.object.id, c.hosts));
      c.object.associations.emplace_back(std::string(kTrees), std::vector<std::string>{brought.back().id});
    }
    return brought;
  }

  // Port 8591 with protocol Bridge, owned by zelServerCn=s1,o=x, gets the id
  // cn=Bridge,zelServerCn=s1,o=x. Without a protocol the id uses the word Connection and no
  // ApplicationProtocol is written.
  meta::MetaObject connection(const std::string& ownerId, const std::vector<std::string>& hosts,
                              const PortText& port) {
    meta::MetaObject object{std::string(kConnection),
                            connectionId(ownerId, port.protocol.empty() ? "Connection" : port.protocol),
                            {}, {}, {}};
    // A connection names one host, the first; further hosts appear only in the machine tree.
    if (!hosts.empty()) object.attributes.emplace_back("HostName", hosts.front());
    if (!port.port.empty()) object.attributes.emplace_back("Port", port.port);
    if (!port.service.empty()) object.attributes.emplace_back("Service", port.service);
    if (!port.protocol.empty()) object.attributes.emplace_back("ApplicationProtocol", port.protocol);
    return object;
  }

  meta::MetaObject machineTree(const std::string& ownerId, const std::vector<std::string>& hosts) {
    meta::MetaObject tree{std::string(kTree), machineTreeId(ownerId), {{"TreeType", std::string(kMachineGroup)}},
                          {}, {}};
    std::vector<std::string> members;
    for (const std::string& host : hosts) {
      const std::string id = machineId(host);
      members.push_back(id);
      // The insertion succeeds only for a host not met before: with h1 and s1 both on localhost
      // there is one Machine object, and both trees list its id.
      if (machineIds_.insert(id).second)
        machines_.push_back(meta::MetaObject{std::string(kMachine), id, {{"Name", host}}, {}, {}});
    }
    tree.associations.emplace_back(std::string(kMembers), std::move(members));
    return tree;
  }

  void addLogin(const LdifRecord& record) {
    meta::MetaObject object{std::string(kLogin), objectIdFromDn(record.dn), {}, {}, {}};
    std::string name, user, password;
    for (const LdifAttribute& attribute : record.attributes) {
      bool taken = true;
      switch (attribute.id) {
        case SHTC_ATTR_LOGIN_CN: taken = takeFirst(&name, attribute); break;
        case SHTC_ATTR_USER_ID: taken = takeFirst(&user, attribute); break;
        case SHTC_ATTR_PASSWORD: taken = takeFirst(&password, attribute); break;
        default: addProperty(&object, attribute);
      }
      if (!taken) drop(attribute);
    }
    if (!name.empty()) object.attributes.emplace_back("Name", name);
    if (!user.empty()) object.attributes.emplace_back("UserID", user);
    if (!password.empty()) object.attributes.emplace_back("Password", password);
    out_->objects.push_back(std::move(object));
  }

  const std::vector<LdifRecord>& records_;
  meta::Repository* out_;
  std::vector<std::string> hatcherIds_;
  std::map<std::string, std::string> loginIds_;  // by dn without regard to case, as the build finds it
  std::vector<meta::MetaObject> machines_;
  std::set<std::string> machineIds_;
  std::map<std::string, size_t> dropped_;
  std::vector<std::string> notes_;
};

}  // namespace

bool importLdif(const std::vector<LdifRecord>& records, std::string_view name, meta::Repository* out,
                std::vector<std::string>* notes, std::string* error) {
  *out = meta::Repository{};
  out->name = std::string(name);
  // On failure out keeps the name just set but holds no objects, and notes is left untouched.
  return Importer(records, out).run(notes, error);
}

}  // namespace hq::repo
