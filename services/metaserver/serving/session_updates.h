// The repository updates one session holds open. Each is a copy of a repository as it stood at
// its begin, changed attribute by attribute and put in place whole at its end, so a reader never
// sees half an update and an update made on a repository that changed meanwhile is dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "hq/status.h"
#include "services/metaserver/serving/repository_set.h"

namespace hq::meta {

class SessionUpdates {
 public:
  // Open updates a session may hold at once: each holds a copy of its repository.
  static constexpr size_t kMaxOpen = 4;

  // HQ_E_RUX_BUSY when kMaxOpen are open already.
  Status begin(const std::string& name, std::shared_ptr<const Repository> base, int32_t* handle);
  // Sets attribute `attribute` of the object `id` (of type `type`) to `value`, added after the
  // others when the object has none of that name. HQ_E_INVALID_ARG for an unknown handle, an
  // empty name or "Id"; HQ_E_METADATA_NOT_FOUND when the update holds no such object.
  Status setAttribute(int32_t handle, std::string_view type, std::string_view id,
                      std::string_view attribute, std::string value);
  // Ends the update: with `commit`, RepositorySet::replace's answer (HQ_OK when nothing was set),
  // the update logged as `user`'s (as log lines show the user).
  Status end(int32_t handle, bool commit, RepositorySet* repositories, const std::string& user);

 private:
  struct Open {
    std::string name;
    std::shared_ptr<const Repository> base;
    std::shared_ptr<Repository> copy;  // made at the first change
    std::set<std::string> changed;     // the ids of the objects changed
  };

  std::mutex mutex_;
  std::map<int32_t, Open> open_;
  int32_t next_ = 1;
};

}  // namespace hq::meta
