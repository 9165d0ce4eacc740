// Who may read which repository: the runtime's access file (docs/rux-access.md), whose
// `grant read-metadata USER KvtREP:<name>` lines name the readers of repository <name>, and
// `grant write-metadata USER KvtREP:<name>` those who may update it. Read at the
// start and again at each reload, all or nothing: a file that cannot be read or is not valid
// keeps the table in force. Without a file nobody may read. `grant administer USER KvtREP:<name>`
// names who may have one-time logins made for the repository's readers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rux/access_table.h"

namespace hq::meta {

// The reference a repository's readers are granted on.
std::string repositoryReference(std::string_view name);

class CallerAccess {
 public:
  explicit CallerAccess(std::string path) : path_(std::move(path)) {}

  // Reads the file (none named: an empty table); false with the reason, the table unchanged.
  bool load(std::string* error);
  bool mayRead(const std::string& user, std::string_view repository) const;
  bool mayAdminister(const std::string& user, std::string_view repository) const;
  bool mayWrite(const std::string& user, std::string_view repository) const;
  // Whether `user` may read any of `repositories`: who may read none is refused at the hello.
  bool mayReadAny(const std::string& user, const std::vector<std::string>& repositories) const;
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<const rux::AccessTable> table() const;

  const std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const rux::AccessTable> table_ = std::make_shared<rux::AccessTable>();
};

}  // namespace hq::meta
