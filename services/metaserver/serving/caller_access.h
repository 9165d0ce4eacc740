// Who may read which repository: the runtime's access file (docs/rux-access.md), whose
// `grant read-metadata USER KvtREP:<name>` lines name the readers of repository <name>, and
// `grant write-metadata USER KvtREP:<name>` those who may update it. Read at the
// start and again at each reload, all or nothing: a file that cannot be read or is not valid
// keeps the table in force. Without a file nobody may read. `grant administer USER KvtREP:<name>`
// names who may have one-time logins made for the repository's readers; such a login opens a
// session of that repository only.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hq/rux_data.h"
#include "platform/rux/access_table.h"

namespace hq::meta {

// Who calls in a session: its user, and for a session a one-time login opened the one repository
// it reaches (with no more rights there than the user has).
struct Caller {
  Caller() = default;
  Caller(std::string user, std::string scope = {});
  Caller(const char* user) : Caller(std::string(user)) {}

  // Whether the session may ask about `repository` at all: the access file then decides.
  bool reaches(std::string_view repository) const { return scope.empty() || scope == repository; }

  std::string user;
  std::string scope;  // empty: every repository the access file grants the user
  std::string shown;  // the user as log lines carry it
};

// The reference a repository's readers are granted on.
std::string repositoryReference(std::string_view name);

class CallerAccess {
 public:
  explicit CallerAccess(std::string path) : path_(std::move(path)) {}

  // Reads the file (none named: an empty table); false with the reason, the table unchanged.
  bool load(std::string* error);
  // What a caller may do in a repository: nothing outside the repository its one-time login was
  // made for.
  bool mayRead(const Caller& caller, std::string_view repository) const {
    return granted(RUX_PERM_READ_METADATA, caller, repository);
  }
  bool mayAdminister(const Caller& caller, std::string_view repository) const {
    return granted(RUX_PERM_ADMINISTER, caller, repository);
  }
  bool mayWrite(const Caller& caller, std::string_view repository) const {
    return granted(RUX_PERM_WRITE_METADATA, caller, repository);
  }
  // Whether the caller may read any of `repositories`: who may read none is refused at the hello.
  bool mayReadAny(const Caller& caller, const std::vector<std::string>& repositories) const;
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<const rux::AccessTable> table() const;
  bool granted(uint32_t permission, const Caller& caller, std::string_view repository) const;

  const std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const rux::AccessTable> table_ = std::make_shared<rux::AccessTable>();
};

}  // namespace hq::meta
