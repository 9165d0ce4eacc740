/*
 * Finds attributes and associations by scanning an object's lists for the first match, and objects
 * through the id index; results point into the repository's own storage, or are null if nothing
 * matches.
 */
#include "services/metaserver/repository/meta_repository.h"

namespace hq::meta {

const std::string* MetaObject::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes)
    if (key == name) return &value;
  return nullptr;
}

const std::vector<std::string>* MetaObject::association(std::string_view name) const {
  for (const auto& [key, ids] : associations)
    if (key == name) return &ids;
  return nullptr;
}

const MetaObject* Repository::find(std::string_view id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : &objects[it->second];
}

}  // namespace hq::meta
