// The repositories a metadata server serves, by name. Each is read whole at the start; a reload
// reads each file again and replaces a repository only when its new text was read whole, so a
// caller always sees one complete version (the one in force when its call began). An update
// replaces a repository and its file together, one at a time, never beside a reload.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hq/status.h"
#include "services/metaserver/repository/meta_repository.h"
#include "services/metaserver/serving/server_log.h"
#include "services/metaserver/serving/server_options.h"

namespace hq::meta {

// Reads a repository file: false with a one-line reason (the repository reader's signature).
using RepositoryReader =
    std::function<bool(const std::string& path, Repository* out, std::string* error)>;

// Writes a repository to its file, in place only once whole: false with the reason, the file
// left as it was.
using RepositoryWriter =
    std::function<bool(const std::string& path, const Repository& repository, std::string* error)>;

class RepositorySet {
 public:
  RepositorySet(RepositoryReader reader, ServerLog* log, RepositoryWriter writer = nullptr)
      : reader_(std::move(reader)), writer_(std::move(writer)), log_(log) {}

  // Reads every file; false, with the first failure's reason, when any cannot be read.
  bool load(const std::vector<RepositoryFile>& files, std::string* error);
  // Reads every file again, each all or nothing: one that fails keeps what was served, and the
  // failure is logged. The number of repositories replaced.
  size_t reload();
  // The repository served under `name` now, or null.
  std::shared_ptr<const Repository> find(std::string_view name) const;
  std::vector<std::string> names() const;
  // Puts `changed` in place of repository `name`, file first, when `base` is still the one
  // served: HQ_E_METADATA_UPDATE_CONFLICT when another version replaced it meanwhile (or it is
  // no longer served), HQ_E_METADATA_UPDATE_WRITE (logged) when the file cannot be written.
  // The change is logged at INFO, `madeBy` telling who made it and how much it holds.
  Status replace(const std::string& name, const std::shared_ptr<const Repository>& base,
                 std::shared_ptr<const Repository> changed, const std::string& madeBy);

 private:
  struct Served {
    RepositoryFile file;
    std::shared_ptr<const Repository> repository;
  };

  // The file read, or null with the reason; a file others may read gets a warning.
  std::shared_ptr<const Repository> read(const RepositoryFile& file, std::string* error) const;

  // The served entry of `name`, or null; called under mutex_.
  Served* served(std::string_view name);

  const RepositoryReader reader_;
  const RepositoryWriter writer_;
  ServerLog* const log_;
  // Held by a reload and a replace from start to end: the files and what is served move together.
  std::mutex changeMutex_;
  mutable std::mutex mutex_;
  std::vector<Served> served_;
};

}  // namespace hq::meta
