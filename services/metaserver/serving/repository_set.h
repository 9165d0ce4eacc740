// The repositories a metadata server serves, by name. Each is read whole at the start; a reload
// reads each file again and replaces a repository only when its new text was read whole, so a
// caller always sees one complete version (the one in force when its call began).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/metaserver/repository/meta_repository.h"
#include "services/metaserver/serving/server_log.h"
#include "services/metaserver/serving/server_options.h"

namespace hq::meta {

// Reads a repository file: false with a one-line reason (the repository reader's signature).
using RepositoryReader =
    std::function<bool(const std::string& path, Repository* out, std::string* error)>;

class RepositorySet {
 public:
  RepositorySet(RepositoryReader reader, ServerLog* log) : reader_(std::move(reader)), log_(log) {}

  // Reads every file; false, with the first failure's reason, when any cannot be read.
  bool load(const std::vector<RepositoryFile>& files, std::string* error);
  // Reads every file again, each all or nothing: one that fails keeps what was served, and the
  // failure is logged. The number of repositories replaced.
  size_t reload();
  // The repository served under `name` now, or null.
  std::shared_ptr<const Repository> find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Served {
    RepositoryFile file;
    std::shared_ptr<const Repository> repository;
  };

  // The file read, or null with the reason; a file others may read gets a warning.
  std::shared_ptr<const Repository> read(const RepositoryFile& file, std::string* error) const;

  const RepositoryReader reader_;
  ServerLog* const log_;
  mutable std::mutex mutex_;
  std::vector<Served> served_;
};

}  // namespace hq::meta
