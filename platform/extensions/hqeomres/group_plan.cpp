/*
 * Plans one option group for each answer object of a known kind, in answer order, with every
 * option tied to a row of the caller's keyword table. Attributes and properties find their row by
 * name, what associations yield by fixed ids. Before planning, the constructor numbers the groups
 * and notes which logical servers list which ids, since a reference may point to a group planned
 * later. An object's attributes, properties and associations are then handled in that order, and
 * repeated rows merge only within a stage. The first value its row cannot read ends the run with a
 * filled Refusal.
 */
#include "platform/extensions/hqeomres/group_plan.h"

#include <functional>
#include <unordered_map>
#include <string_view>

#include "hq/hqeomres.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/extensions/hqeomres/value_reading.h"

namespace hq::eomres {
namespace {

// Configuration attribute ids the mapping makes itself.
enum : uint32_t {
  // These must equal the row ids of the vocabulary passed in, as rowById looks them up there.
  // Where the vocabulary lacks a row, the values meant for it are left out without an error.
  kHatcherRef = 13,
  kOperatorPassword = 16,
  kServerRef = 19,
  kLogicalServerRef = 36,
  kTransformRole = 37,
  kConnectionRef = 42,
  kDomain = 58,
  kUserId = 62,
  kPassword = 63,
  kMachine = 87,
  kServerContextRef = 126,
};
constexpr uint32_t kWordLoadBalancing = 2;

// Options with these ids hold object ids and skip readValue. add tests the row and not its caller,
// so an attribute or property whose name leads to such a row is taken as a reference too.
bool isReference(uint32_t id) {
  return id == kHatcherRef || id == kServerRef || id == kLogicalServerRef || id == kConnectionRef ||
         id == kServerContextRef;
}

std::u16string utf16(std::string_view text) {
  std::u16string out;
  fileio::appendUtf16FromUtf8(text, out);  // libxml2 hands over well-formed UTF-8 only
  return out;
}

// Zero means the object gets no group. Such objects, for instance Machine, Tree or Transformation,
// still matter, as associations of other objects are followed to them. A ServerComponent without a
// PublicType counts as a server.
uint32_t kindOf(const AnswerObject& object) {
  if (object.type == "ServerComponent") {
    const std::string* publicType = object.attribute("PublicType");
    return publicType && *publicType == "Hatcher.Rux" ? HQ_EOM_KIND_HATCHER : HQ_EOM_KIND_SERVER;
  }
  if (object.type == "LogicalServer") return HQ_EOM_KIND_LOGICAL_SERVER;
  if (object.type == "TCPIPConnection") return HQ_EOM_KIND_TCPIP_CONNECTION;
  if (object.type == "Login") return HQ_EOM_KIND_LOGIN;
  if (object.type == "ServerContext") return HQ_EOM_KIND_SERVER_CONTEXT;
  return 0;
}

using ObjectTest = std::function<bool(const AnswerObject&)>;

// Keeps a reference to the answer and pointers into it, so the answer must outlive the planner and
// stay unchanged. planGroups uses a planner for a single run.
class Planner {
 public:
  Planner(const Answer& answer, Vocabulary vocabulary, Refusal* refusal)
      : answer_(answer), vocabulary_(vocabulary), refusal_(refusal) {
    for (const AnswerObject& object : answer.objects) {
      // groupOf_ runs parallel to the answer's objects: a Login, a Machine and a LogicalServer in
      // that order give 0, -1, 1. run must skip objects by the same kindOf test and start with an
      // empty out, or these numbers would no longer be positions in out.
      groupOf_.push_back(kindOf(object) ? groupCount_++ : -1);
      if (object.type != "LogicalServer") continue;
      for (const auto& [name, ids] : object.associations)
        if (name == "UsingComponents")
          for (const std::string& id : ids) listedBy_[id].push_back(&object);
    }
  }

  // On failure out keeps the groups planned so far, including the unfinished one.
  Status run(std::vector<PlannedGroup>* out) {
    for (const AnswerObject& object : answer_.objects) {
      const uint32_t kind = kindOf(object);
      if (!kind) continue;
      PlannedGroup& group = out->emplace_back(PlannedGroup{utf16(object.id), kind, {}});
      if (!plan(object, &group)) return HQ_E_EOMRES_VALUE;
    }
    return HQ_OK;
  }

 private:
  bool plan(const AnswerObject& object, PlannedGroup* group) {
    // The start passed is the current end of the options, so nothing is found to merge with and
    // each attribute opens an option of its own, even when two lead to one row.
    for (const NamedText& attribute : object.attributes)
      if (!addNamed(object, group, attribute, group->options.size())) return false;
    // Taken once before the loop, so properties of one row share an option but never join one made
    // by an attribute. With 3 options from attributes, the search for a match starts at index 3.
    const size_t properties = group->options.size();
    for (const NamedText& property : object.properties)
      if (!addNamed(object, group, property, properties)) return false;
    const size_t associations = group->options.size();
    for (const auto& [name, ids] : object.associations)
      if (!follow(object, group, name, ids, associations)) return false;
    // Must come after the associations: the duplicate check has to see the logical servers that
    // the server's own UsedByComponents already gave.
    if (group->kind == HQ_EOM_KIND_SERVER) listingLogicalServers(object, group, associations);
    return true;
  }

  // A server belongs to the logical servers that list it among their UsingComponents, also when
  // the query did not follow its own UsedByComponents (the logical-server query does not).
  void listingLogicalServers(const AnswerObject& server, PlannedGroup* group, size_t from) {
    const KeywordRow* row = rowById(kLogicalServerRef);
    auto listing = listedBy_.find(server.id);
    if (!row || listing == listedBy_.end()) return;
    for (const AnswerObject* logicalServer : listing->second) {
      std::u16string id = utf16(logicalServer->id);
      // The check drops a logical server already named by the server itself, and also the second
      // entry of one that lists the server twice.
      if (!hasValue(*group, row, from, id)) add(server, group, row, std::move(id), from);
    }
  }

  // Rows are compared by address, which works because rowById gives the same first match each time
  // it is asked for an id.
  static bool hasValue(const PlannedGroup& group, const KeywordRow* row, size_t from, const std::u16string& text) {
    for (size_t i = from; i < group.options.size(); ++i)
      for (const PlannedValue& value : group.options[i].values)
        if (group.options[i].row == row && value.text == text) return true;
    return false;
  }

  // A row with id 0 is treated like a name that was not found.
  const KeywordRow* rowByName(std::u16string_view name) const {
    const KeywordRow* row = hqKeywordFind(vocabulary_.rows, vocabulary_.count, 0, name.data(), name.size());
    return row && row->id ? row : nullptr;
  }
  const KeywordRow* rowById(uint32_t id) const {
    for (int32_t i = 0; i < vocabulary_.count; ++i)
      if (vocabulary_.rows[i].id == id) return &vocabulary_.rows[i];
    return nullptr;
  }

  // An attribute or property: its row by name. Options of one row from `mergeFrom` on take the
  // value as a further one.
  bool addNamed(const AnswerObject& object, PlannedGroup* group, const NamedText& named, size_t mergeFrom) {
    // An empty text counts as not given, so it makes no option and cannot be refused by its row.
    if (named.second.empty()) return true;
    const KeywordRow* row = rowByName(utf16(named.first));
    // The build reads a hatcher's operator password as its Password.
    if (row && row->id == kOperatorPassword && group->kind == HQ_EOM_KIND_HATCHER) row = rowById(kPassword);
    // A name the vocabulary does not know is passed over with true. False comes only from a value
    // that the row cannot read.
    return !row || add(object, group, row, utf16(named.second), mergeFrom);
  }

  // Reads the text by its row and appends it to the matching option from mergeFrom on, or to a new
  // one. Reference rows cannot fail here; for others a false return means the Refusal has been
  // filled.
  bool add(const AnswerObject& object, PlannedGroup* group, const KeywordRow* row, std::u16string text,
           size_t mergeFrom) {
    PlannedValue value;
    if (isReference(row->id)) {
      value.read.kind = HQ_TV_STRING;
      // The number is the target's position among the planned groups, or -1 when the answer lacks
      // the object or it makes no group. The id is kept as text either way.
      value.group = groupByName(text);
    } else if (readValue(*row, text, &value.read) != HQ_OK) {
      return refuse(object.id, row, std::move(text));
    }
    value.text = std::move(text);
    // The option is used at once and not held, since a later addition to options may move it.
    optionFor(group, row, mergeFrom).values.push_back(std::move(value));
    return true;
  }

  // Always false, so that a caller can fill the Refusal and fail in one statement. The texts are
  // copies and outlast the planner.
  bool refuse(const std::string& objectId, const KeywordRow* row, std::u16string text) {
    *refusal_ = Refusal{utf16(objectId), std::u16string(row->name, row->nameLength), std::move(text), kindName(*row)};
    return false;
  }

  // An option before mergeFrom is left alone even if its row is the same, which is what keeps the
  // stages of plan apart.
  PlannedOption& optionFor(PlannedGroup* group, const KeywordRow* row, size_t mergeFrom) {
    for (size_t i = mergeFrom; i < group->options.size(); ++i)
      if (group->options[i].row == row) return group->options[i];
    return group->options.emplace_back(PlannedOption{row, {}});
  }

  // The id goes back to UTF-8 because byId is keyed by the texts as the XML reader stored them.
  int64_t groupByName(const std::u16string& id) const {
    std::string key;
    fileio::utf8FromUtf16(id, key);
    auto it = answer_.byId.find(key);
    return it == answer_.byId.end() ? -1 : groupOf_[it->second];
  }

  // The objects an association lists that pass the test; an id the answer lacks is given as null.
  template <typename Visit>
  void each(const std::vector<std::string>& ids, const ObjectTest& test, Visit visit) const {
    for (const std::string& id : ids) {
      const AnswerObject* item = answer_.find(id);
      // An unknown id skips the test, since there is no object to test, and visit must then cope
      // with a null item: references still records the id, attributes passes over it.
      if (!item || test(*item)) visit(id, item);
    }
  }

  bool references(const AnswerObject& object, PlannedGroup* group, uint32_t id, const std::vector<std::string>& ids,
                  const ObjectTest& test, size_t mergeFrom) {
    const KeywordRow* row = rowById(id);
    if (!row) return true;
    // A reference is never refused: an id is all it holds.
    each(ids, test, [&](const std::string& itemId, const AnswerObject*) {
      add(object, group, row, utf16(itemId), mergeFrom);
    });
    return true;
  }

  // Attribute `name` of each listed object that passes the test, as a value of option `id`.
  bool attributes(const AnswerObject& object, PlannedGroup* group, uint32_t id, const std::vector<std::string>& ids,
                  const ObjectTest& test, std::string_view name, size_t mergeFrom) {
    const KeywordRow* row = rowById(id);
    bool ok = true;
    each(ids, test, [&](const std::string&, const AnswerObject* item) {
      const std::string* text = item ? item->attribute(name) : nullptr;
      // The walk cannot be cut short, so ok blocks further additions after the first failure.
      // Without it a later refusal would overwrite the first, or a later success would hide it.
      if (ok && row && text && !text->empty()) ok = add(object, group, row, utf16(*text), mergeFrom);
    });
    return ok;
  }

  // The view is captured, not the text, so the argument must outlive the test; the callers pass
  // literals.
  static ObjectTest ofType(std::string_view type) {
    return [type](const AnswerObject& item) { return item.type == type; };
  }
  static ObjectTest ofKind(uint32_t kind) {
    return [kind](const AnswerObject& item) { return kindOf(item) == kind; };
  }

  // What an association means depends on the group's kind as well as its name, and a pair not
  // handled here is ignored with true. All associations share the start index: servers from a
  // hatcher's UsedByComponents and UsingComponents end up in one option. Repeated references are
  // not filtered here.
  bool follow(const AnswerObject& object, PlannedGroup* group, const std::string& name,
              const std::vector<std::string>& ids, size_t from) {
    const uint32_t kind = group->kind;
    const bool component = kind == HQ_EOM_KIND_HATCHER || kind == HQ_EOM_KIND_SERVER;
    if (component && name == "SourceConnections")
      return references(object, group, kConnectionRef, ids, ofType("TCPIPConnection"), from);
    if (component && name == "SoftwareTrees") return machines(object, group, ids, from);
    if (component && name == "InitProcesses")
      return attributes(object, group, kUserId, ids, ofType("Login"), "UserID", from) &&
             attributes(object, group, kPassword, ids, ofType("Login"), "Password", from);
    if (kind == HQ_EOM_KIND_HATCHER && (name == "UsedByComponents" || name == "UsingComponents"))
      return references(object, group, kServerRef, ids, ofKind(HQ_EOM_KIND_SERVER), from);
    if (kind == HQ_EOM_KIND_SERVER && name == "UsingComponents")
      return references(object, group, kHatcherRef, ids, ofKind(HQ_EOM_KIND_HATCHER), from);
    if (kind == HQ_EOM_KIND_SERVER && name == "UsedByComponents")
      return references(object, group, kLogicalServerRef, ids, ofType("LogicalServer"), from);
    if (kind == HQ_EOM_KIND_LOGICAL_SERVER && name == "UsingComponents")
      return references(object, group, kServerRef, ids, ofKind(HQ_EOM_KIND_SERVER), from);
    if (kind == HQ_EOM_KIND_LOGICAL_SERVER && name == "UsedByComponents")
      return references(object, group, kServerContextRef, ids, ofType("ServerContext"), from);
    // No start index is passed, as balancing opens its own options after those already there.
    if (kind == HQ_EOM_KIND_LOGICAL_SERVER && name == "InitProcesses") return balancing(object, group, ids);
    if (kind == HQ_EOM_KIND_TCPIP_CONNECTION && name == "Domain")
      return attributes(object, group, kDomain, ids, ofType("AuthenticationDomain"), "Name", from);
    return true;
  }

  // The Machines listed by the members of the component's machine-group trees.
  bool machines(const AnswerObject& object, PlannedGroup* group, const std::vector<std::string>& trees, size_t from) {
    bool ok = true;
    // The way leads from the component to a Tree, through its Members to the Machines, and takes
    // their Name. Trees share one start index: a tree listing machines a and b and another listing
    // c give one option with a, b, c.
    for (const std::string& treeId : trees) {
      const AnswerObject* tree = answer_.find(treeId);
      const std::string* treeType = tree && tree->type == "Tree" ? tree->attribute("TreeType") : nullptr;
      if (!treeType || *treeType != "MachineGroup") continue;
      // Once a name is refused, ok turns false and the remaining members and trees add nothing.
      for (const auto& [name, members] : tree->associations)
        if (ok && name == "Members")
          ok = attributes(object, group, kMachine, members, ofType("Machine"), "Name", from);
    }
    return ok;
  }

  // The first load-balancing Transformation: its role and properties become the logical server's.
  bool balancing(const AnswerObject& object, PlannedGroup* group, const std::vector<std::string>& ids) {
    const KeywordRow* roleRow = rowById(kTransformRole);
    for (const std::string& id : ids) {
      const AnswerObject* transformation = answer_.find(id);
      // Without a role row in the vocabulary every id is skipped, so the transformation's
      // properties are not taken over either.
      if (!roleRow || !transformation || transformation->type != "Transformation") continue;
      const std::string* role = transformation->attribute("TransformRole");
      if (!role || role->empty()) continue;
      TypedValue read{};
      // A role has to be read before it can be told whether it is the wanted one, so an unreadable
      // role fails the plan even on a transformation that would have been skipped. The refusal
      // names the transformation, not the logical server.
      if (readValue(*roleRow, utf16(*role), &read) != HQ_OK) return refuse(id, roleRow, utf16(*role));
      if (read.subId != kWordLoadBalancing) continue;
      if (!add(object, group, roleRow, utf16(*role), group->options.size())) return false;
      // Taken after the role was added, so the properties merge among themselves but not with the
      // role or with options from earlier associations.
      const size_t properties = group->options.size();
      for (const NamedText& property : transformation->properties)
        if (!addNamed(*transformation, group, property, properties)) return false;
      // Later transformations in the list are not looked at, not even for unreadable roles.
      return true;
    }
    return true;
  }

  const Answer& answer_;
  Vocabulary vocabulary_;
  Refusal* refusal_;
  std::vector<int64_t> groupOf_;
  // Keyed by the listed id as UTF-8, whether or not the answer has such an object. The lists
  // follow answer order, which sets the order of the values added by listingLogicalServers.
  std::unordered_map<std::string, std::vector<const AnswerObject*>> listedBy_;
  int64_t groupCount_ = 0;
};

}  // namespace

// out must be empty on entry, because references hold group positions counted from 0. refusal is
// written only when the status is HQ_E_EOMRES_VALUE.
Status planGroups(const Answer& answer, Vocabulary vocabulary, std::vector<PlannedGroup>* out, Refusal* refusal) {
  return Planner(answer, vocabulary, refusal).run(out);
}

}  // namespace hq::eomres
