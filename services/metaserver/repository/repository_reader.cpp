// The repository file (docs/metadata.md, "Repository files") read into a Repository.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/xml/safe_xml.h"
#include "services/metaserver/repository/meta_repository.h"

namespace hq::meta {

using xml::XmlDocPtr;
using xml::onlyElementChildren;
using xml::parseSafeXml;
using xml::xmlAttribute;
using xml::xmlLinePrefix;
using xml::xmlName;

namespace {

// Fills the repository in one walk over the objects, then makes two passes over the result, since
// an association may name an object further down the file. It expects an empty Repository and
// leaves it partly filled on failure, so the caller hands in a scratch one.
class RepositoryReader {
 public:
  RepositoryReader(Repository* out, std::string* error) : out_(out), error_(error) {}

  bool read(const xmlNode* root) {
    if (xmlName(root) != kRepositoryElement || root->ns || root->nsDef)
      return fail(root, "the root element must be <Repository>");
    for (const xmlAttr* attr = root->properties; attr; attr = attr->next)
      if (std::string_view(reinterpret_cast<const char*>(attr->name)) != "Name")
        return fail(root, "<Repository> takes only a Name attribute");
    // A missing Name is accepted and gives an empty repository name.
    out_->name = xmlAttribute(root, "Name").value_or("");
    if (!onlyElementChildren(root, error_)) return false;
    for (const xmlNode* node = root->children; node; node = node->next)
      if (node->type == XML_ELEMENT_NODE && !readObject(node)) return false;
    // The order matters: deriveUsedBy looks ids up with at(), which throws for an id that
    // checkReferences would have reported.
    return checkReferences() && deriveUsedBy();
  }

 private:
  static constexpr std::string_view kRepositoryElement = "Repository";

  bool fail(const xmlNode* node, const std::string& reason) {
    *error_ = xmlLinePrefix(node) + reason;
    return false;
  }

  // Namespaces would make two attributes of one local name, which no writer can write back.
  bool plain(const xmlNode* node) {
    // Recurses through all elements below, so one call for an object also covers its properties,
    // associations and references, whose readers do not look at namespaces again.
    if (node->ns || node->nsDef) return fail(node, "namespaces are not used");
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
      if (attr->ns) return fail(node, "namespaces are not used");
    for (const xmlNode* child = node->children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE && !plain(child)) return false;
    return true;
  }

  bool readObject(const xmlNode* node) {
    if (!plain(node)) return false;
    MetaObject object;
    object.type = xmlName(node);
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
      std::string name = reinterpret_cast<const char*>(attr->name);
      // The name was taken from this very node, so the lookup is dereferenced without a test.
      std::string value = *xmlAttribute(node, name.c_str());
      if (name == "Id")
        object.id = std::move(value);
      else
        object.attributes.emplace_back(std::move(name), std::move(value));
    }
    // Catches both a missing Id and an empty one, as object.id stays empty either way.
    if (object.id.empty()) return fail(node, "<" + object.type + "> has no Id");
    if (out_->byId.count(object.id)) return fail(node, "the Id \"" + object.id + "\" is used twice");
    if (!onlyElementChildren(node, error_)) return false;
    for (const xmlNode* child = node->children; child; child = child->next) {
      if (child->type != XML_ELEMENT_NODE) continue;
      // Child elements are told apart by name alone: "Property" is a property, and any other name
      // is taken as an association.
      if (!(xmlName(child) == "Property" ? readProperty(child, &object) : readAssociation(child, &object)))
        return false;
    }
    // Pushed together with the object, so that lines_[i] belongs to objects[i].
    lines_.push_back(xmlGetLineNo(node));
    // The index is the size before the push, which is the place the object is about to take. The
    // id has to be copied into the map before the object is moved away.
    out_->byId.emplace(object.id, out_->objects.size());
    out_->objects.push_back(std::move(object));
    return true;
  }

  bool readProperty(const xmlNode* node, MetaObject* object) {
    std::optional<std::string> name = xmlAttribute(node, "Name");
    std::optional<std::string> value = xmlAttribute(node, "Value");
    // The value has to be present but may be empty; the name may not.
    if (!name || name->empty() || !value) return fail(node, "a <Property> needs a Name and a Value");
    // Name and Value are both known to exist here, so the attribute list has at least two entries
    // and a third must be something else.
    if (node->properties->next && node->properties->next->next)
      return fail(node, "a <Property> takes only Name and Value");
    if (node->children) return fail(node, "a <Property> holds nothing");
    object->properties.emplace_back(std::move(*name), std::move(*value));
    return true;
  }

  bool readAssociation(const xmlNode* node, MetaObject* object) {
    const std::string name(xmlName(node));
    // deriveUsedBy builds this list itself; entries from the file would mix with the derived ones.
    if (name == kDerived) return fail(node, "UsedByComponents is derived from UsingComponents, not written");
    if (node->properties) return fail(node, "<" + name + "> takes no attribute");
    if (!onlyElementChildren(node, error_)) return false;
    // The entry is made even if no reference follows, so an empty association element gives an
    // empty list, which differs from the null that association() returns for an absent one.
    std::vector<std::string>* ids = listOf(object, name);
    for (const xmlNode* ref = node->children; ref; ref = ref->next) {
      if (ref->type != XML_ELEMENT_NODE) continue;
      std::optional<std::string> id = xmlAttribute(ref, "Id");
      // The test of id comes before ref->properties->next on purpose: an Id that was found means
      // the attribute list is not null.
      if (xmlName(ref) != "Ref" || !id || id->empty() || ref->properties->next || ref->children)
        return fail(ref, "<" + name + "> lists objects as <Ref Id=\"...\"/> only");
      ids->push_back(std::move(*id));
    }
    return true;
  }

  // One list per association name, even when the file writes the association twice.
  static std::vector<std::string>* listOf(MetaObject* object, const std::string& name) {
    for (auto& [key, ids] : object->associations)
      if (key == name) return &ids;
    return &object->associations.emplace_back(name, std::vector<std::string>{}).second;
  }

  // Runs once byId is complete, so references forward and backward are treated alike. The line
  // reported is that of the object holding the association, not of the single reference.
  bool checkReferences() {
    for (size_t i = 0; i < out_->objects.size(); ++i)
      for (const auto& [name, ids] : out_->objects[i].associations)
        for (const std::string& id : ids)
          if (!out_->byId.count(id)) {
            *error_ = "line " + std::to_string(lines_[i]) + ": <" + name + "> of \"" + out_->objects[i].id +
                      "\" refers to \"" + id + "\", which the file does not hold";
            return false;
          }
    return true;
  }

  // X listed in Y's UsingComponents has Y in its UsedByComponents, in file order of Y.
  bool deriveUsedBy() {
    for (size_t i = 0; i < out_->objects.size(); ++i) {
      const std::vector<std::string>* using_ = out_->objects[i].association(kUsing);
      if (!using_) continue;
      for (const std::string& id : *using_) {
        // at() finds the id because checkReferences has already passed.
        MetaObject& used = out_->objects[out_->byId.at(id)];
        std::vector<std::string>* usedBy = listOf(&used, std::string(kDerived));
        // Comparing with the last entry is enough to drop duplicates, because one user's list is
        // finished before the next begins. If Y lists X, Z, X, then Y is still last in X's list at
        // the second X and is not added again.
        if (usedBy->empty() || usedBy->back() != out_->objects[i].id) usedBy->push_back(out_->objects[i].id);
      }
    }
    return true;
  }

  static constexpr std::string_view kUsing = "UsingComponents";
  static constexpr std::string_view kDerived = "UsedByComponents";

  Repository* out_;
  std::string* error_;
  std::vector<long> lines_;  // the line of each object, for messages after the walk
};

}  // namespace

// Built in a local object and moved out at the end, so a failure leaves *out empty and not half
// read.
bool readRepository(std::string_view xml, Repository* out, std::string* error) {
  *out = Repository{};
  XmlDocPtr doc = parseSafeXml(xml, kMaxRepositoryBytes, error);
  if (!doc) return false;
  Repository repository;
  if (!RepositoryReader(&repository, error).read(xmlDocGetRootElement(doc.get()))) return false;
  *out = std::move(repository);
  return true;
}

bool readRepositoryFile(const std::string& path, Repository* out, std::string* error) {
  // O_CLOEXEC keeps the descriptor from passing to a program started by another thread meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0;
  // Refuses a large file before reading any of it. The size can be 0 for something that is no
  // regular file, so the loop below keeps its own bound.
  if (ok && st.st_size > off_t(kMaxRepositoryBytes)) {
    *error = path + ": " + std::to_string(st.st_size) + " bytes, above the bound of " +
             std::to_string(kMaxRepositoryBytes);
    close(fd);
    return false;
  }
  // Read up to one byte past the bound, so a file that grows (or is no regular file) is caught.
  char buffer[1 << 16];
  // Goes on while the text is within the bound, so it can end up to one buffer (65536 bytes) above
  // it; readRepository applies the same bound to what was read.
  while (ok && text.size() <= kMaxRepositoryBytes) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a success; a negative count is a real error, as
    // interruptions were handled above.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, size_t(n));
  }
  // Saved before close() can change it. It also serves a failed fstat, since the loop is then
  // skipped.
  const int readErrno = errno;
  close(fd);
  if (!ok) {
    *error = path + ": " + std::strerror(readErrno);
    return false;
  }
  if (!readRepository(text, out, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace hq::meta
