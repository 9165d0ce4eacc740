// A metadata repository held in memory: the objects of one repository file (docs/metadata.md,
// "Repository files"), with their attributes, properties and associations, indexed by id. Texts
// are UTF-8 as the file holds them. Read once, then only read: a reload makes a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hq::meta {

struct MetaObject {
  std::string type;  // the element name: ServerComponent, LogicalServer, TCPIPConnection, ...
  std::string id;
  // Attributes other than Id, in file order.
  std::vector<std::pair<std::string, std::string>> attributes;
  // Property name and value pairs, in file order.
  std::vector<std::pair<std::string, std::string>> properties;
  // Association name and the ids it lists, in file order; the inverse associations the reader
  // derives (UsedByComponents from UsingComponents) come after the written ones.
  std::vector<std::pair<std::string, std::vector<std::string>>> associations;

  const std::string* attribute(std::string_view name) const;
  const std::vector<std::string>* association(std::string_view name) const;
};

// Ids are looked up by view, without a copy for each lookup.
struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

struct Repository {
  std::string name;  // the Name of the Repository element
  std::vector<MetaObject> objects;
  std::unordered_map<std::string, size_t, IdHash, std::equal_to<>> byId;  // exact ids

  const MetaObject* find(std::string_view id) const;
};

// Bounds of what a repository file may hold.
inline constexpr size_t kMaxRepositoryBytes = 64u << 20;

// Reads a repository from its XML text: false, with a one-line reason naming the line, for text
// that is not well-formed, holds a DTD or an entity, an object without Id or with an Id used
// twice, a reference to an id the file does not hold, or more than kMaxRepositoryBytes.
bool readRepository(std::string_view xml, Repository* out, std::string* error);
// The same from a file (its size checked before it is read).
bool readRepositoryFile(const std::string& path, Repository* out, std::string* error);
// The file text of a repository, in the form readRepository reads (derived associations are
// not written). Check a repository made in memory with checkRepository first: the text of one
// that fails it does not read back.
std::string writeRepository(const Repository& repository);
// Whether a repository can be written and read back as it is: every object with a type that is
// an XML name and an Id used once, every listed id held, attribute, property and association
// names that XML can carry, and texts of UTF-8 characters XML allows (no control characters but
// tab, line feed and carriage return). False with the reason.
bool checkRepository(const Repository& repository, std::string* error);
// Checks the repository and writes it to `path` as a private file (writePrivateFile): false with
// the reason, the file left as it was.
bool writeRepositoryFile(const std::string& path, const Repository& repository, std::string* error);

}  // namespace hq::meta
