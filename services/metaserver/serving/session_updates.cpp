/*
 * Keeps a session's open updates in a map keyed by handle, each sharing the repository it began
 * from until the first attribute change makes a private copy. begin hands out the handle,
 * setAttribute edits the copy, and end takes the entry out and gives base and copy to
 * RepositorySet::replace. One mutex guards the map and the handle counter.
 */
#include "services/metaserver/serving/session_updates.h"

#include <limits>

namespace hq::meta {

Status SessionUpdates::begin(const std::string& name, std::shared_ptr<const Repository> base,
                             int32_t* handle) {
  std::lock_guard lock(mutex_);
  if (open_.size() >= kMaxOpen) return HQ_E_RUX_BUSY;
  *handle = next_;
  // Handles run from 1 to the int32_t maximum and then start again at 1, which avoids signed
  // overflow.
  next_ = next_ == std::numeric_limits<int32_t>::max() ? 1 : next_ + 1;
  open_[*handle] = Open{name, std::move(base), nullptr, {}};
  return HQ_OK;
}

Status SessionUpdates::setAttribute(int32_t handle, std::string_view type, std::string_view id,
                                    std::string_view attribute, std::string value) {
  if (attribute.empty() || attribute == "Id") return HQ_E_INVALID_ARG;
  std::lock_guard lock(mutex_);
  auto found = open_.find(handle);
  if (found == open_.end()) return HQ_E_INVALID_ARG;
  Open& update = found->second;
  const Repository& current = update.copy ? *update.copy : *update.base;
  const MetaObject* object = current.find(id);
  if (!object || object->type != type) return HQ_E_METADATA_NOT_FOUND;
  // Copied only once the object is known to exist, so a refused change leaves copy null and end
  // has nothing to replace.
  if (!update.copy) update.copy = std::make_shared<Repository>(*update.base);
  MetaObject& changed = update.copy->objects[update.copy->byId.find(id)->second];
  update.changed.emplace(id);
  for (auto& [name, text] : changed.attributes)
    if (name == attribute) {
      text = std::move(value);
      return HQ_OK;
    }
  changed.attributes.emplace_back(std::string(attribute), std::move(value));
  return HQ_OK;
}

Status SessionUpdates::end(int32_t handle, bool commit, RepositorySet* repositories,
                           const std::string& user) {
  // Moved out under the lock, so replace runs without mutex_ held and a second end with this
  // handle gets HQ_E_INVALID_ARG.
  Open update;
  {
    std::lock_guard lock(mutex_);
    auto found = open_.find(handle);
    if (found == open_.end()) return HQ_E_INVALID_ARG;
    update = std::move(found->second);
    open_.erase(found);
  }
  if (!commit || !update.copy) return HQ_OK;
  return repositories->replace(update.name, update.base, std::move(update.copy),
                               "by user " + user + ", " + std::to_string(update.changed.size()) +
                                   (update.changed.size() == 1 ? " object" : " objects") +
                                   " changed");
}

}  // namespace hq::meta
