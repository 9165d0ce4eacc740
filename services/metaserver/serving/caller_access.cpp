/*
 * Decides whether a caller holds a permission on a repository, which takes both the caller's own
 * reach and a grant in the access table. load() builds a new table and swaps it in under the
 * mutex; a check takes a shared pointer under the same mutex and queries it unlocked, so a reload
 * does not pull the table away from a check in progress.
 */
#include "services/metaserver/serving/caller_access.h"

#include <cstring>

#include "hq/rux_data.h"
#include "services/metaserver/serving/server_log.h"

namespace hq::meta {

// shown is made from this->user, since the parameter of the same name has been moved from.
Caller::Caller(std::string user, std::string scope)
    : user(std::move(user)), scope(std::move(scope)), shown(shownUser(this->user)) {}

std::string repositoryReference(std::string_view name) { return "KvtREP:" + std::string(name); }

bool CallerAccess::load(std::string* error) {
  // Without a path this table is published as it is, empty.
  auto table = std::make_shared<rux::AccessTable>();
  if (!path_.empty()) {
    std::string text;
    if (int failure = rux::readAccessText(path_, &text)) {
      *error = "the access file " + path_ + " cannot be read: " + std::strerror(failure);
      return false;
    }
    uint32_t badLine = 0;
    if (rux::parseAccessTable(text, table.get(), &badLine) != HQ_OK) {
      *error = badLine == 0 ? "the access file " + path_ + " is larger than 1 MiB"
                            : "the access file " + path_ + " is not valid at line " +
                                  std::to_string(badLine);
      return false;
    }
  }
  // Locked only for the swap, after reading and parsing; a failure returns earlier and leaves the
  // previous table in use.
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
  return true;
}

std::shared_ptr<const rux::AccessTable> CallerAccess::table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

bool CallerAccess::granted(uint32_t permission, const Caller& caller,
                           std::string_view repository) const {
  return caller.reaches(repository) &&
         table()->isGranted(permission, caller.user, repositoryReference(repository));
}

bool CallerAccess::mayReadAny(const Caller& caller,
                              const std::vector<std::string>& repositories) const {
  for (const std::string& name : repositories)
    if (mayRead(caller, name)) return true;
  return false;
}

}  // namespace hq::meta
