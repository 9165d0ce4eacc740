/*
 * Publishes each repository as a shared pointer to a const object, so a new version replaces the
 * pointer and a caller that holds the old one from find() keeps it intact. mutex_ guards the list
 * and is not held while files are read or written. reload() and replace() also hold changeMutex_
 * throughout, always taking it before mutex_.
 */
#include "services/metaserver/serving/repository_set.h"

#include <sys/stat.h>

namespace hq::meta {

std::shared_ptr<const Repository> RepositorySet::read(const RepositoryFile& file,
                                                      std::string* error) const {
  struct stat st {};
  // Repositories hold logins and operator passwords.
  if (::stat(file.path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    log_->write(LogLevel::kWarn, "Repository " + file.name + ": " + file.path +
                                     " may be read by other users, and a repository may hold "
                                     "passwords (chmod go-r)");
  auto repository = std::make_shared<Repository>();
  if (!reader_(file.path, repository.get(), error)) return nullptr;
  return repository;
}

bool RepositorySet::load(const std::vector<RepositoryFile>& files, std::string* error) {
  // Gathered aside and moved in at the end, so a failure at any file leaves served_ as it was.
  std::vector<Served> served;
  for (const RepositoryFile& file : files) {
    std::string why;
    std::shared_ptr<const Repository> repository = read(file, &why);
    if (!repository) {
      *error = "the repository " + file.name + " (" + file.path + ") cannot be read: " + why;
      return false;
    }
    log_->write(LogLevel::kInfo, "Repository " + file.name + " read from " + file.path + " (" +
                                     std::to_string(repository->objects.size()) + " objects)");
    served.push_back({file, std::move(repository)});
  }
  std::lock_guard lock(mutex_);
  served_ = std::move(served);
  return true;
}

size_t RepositorySet::reload() {
  std::lock_guard change(changeMutex_);
  std::vector<RepositoryFile> files;
  {
    // Copies the file list and lets the lock go, so that find() does not wait while files are
    // read.
    std::lock_guard lock(mutex_);
    for (const Served& served : served_) files.push_back(served.file);
  }
  size_t replaced = 0;
  for (const RepositoryFile& file : files) {
    std::string why;
    std::shared_ptr<const Repository> repository = read(file, &why);
    if (!repository) {
      log_->write(LogLevel::kError, "Repository " + file.name + " kept as it was: " + file.path +
                                        " cannot be read: " + why);
      continue;
    }
    log_->write(LogLevel::kInfo, "Repository " + file.name + " reloaded from " + file.path + " (" +
                                     std::to_string(repository->objects.size()) + " objects)");
    // Taken anew for each repository: callers may see the first one's new version while the second
    // is still being read.
    std::lock_guard lock(mutex_);
    // The pointer is moved out, which relies on names being unique: a second entry of the same
    // name would be left with null. addRepository() refuses repeated names on the command line.
    for (Served& served : served_)
      if (served.file.name == file.name) served.repository = std::move(repository);
    ++replaced;
  }
  return replaced;
}

RepositorySet::Served* RepositorySet::served(std::string_view name) {
  for (Served& each : served_)
    if (each.file.name == name) return &each;
  return nullptr;
}

Status RepositorySet::replace(const std::string& name, const std::shared_ptr<const Repository>& base,
                              std::shared_ptr<const Repository> changed,
                              const std::string& madeBy) {
  std::lock_guard change(changeMutex_);
  RepositoryFile file;
  {
    std::lock_guard lock(mutex_);
    Served* entry = served(name);
    // Compares pointers, not contents: a reload since `base` was fetched is a conflict even if the
    // file had not changed.
    if (!entry || entry->repository != base) return HQ_E_METADATA_UPDATE_CONFLICT;
    file = entry->file;
  }
  // Stands as the logged reason when there is no writer_; otherwise the writer is given it to
  // overwrite.
  std::string why = "this server writes no repository";
  // The file goes first, so a failed write leaves the served version in place too.
  if (!writer_ || !writer_(file.path, *changed, &why)) {
    log_->write(LogLevel::kError, "Repository " + name + " not updated " + madeBy + ": " + why);
    return HQ_E_METADATA_UPDATE_WRITE;
  }
  log_->write(LogLevel::kInfo, "Repository " + name + " updated in " + file.path + " " + madeBy);
  std::lock_guard lock(mutex_);
  // Looked up again because mutex_ was released in between. The entry is still there: changeMutex_
  // keeps reload() and other replacements out, and neither removes entries.
  served(name)->repository = std::move(changed);
  return HQ_OK;
}

std::shared_ptr<const Repository> RepositorySet::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const Served& served : served_)
    if (served.file.name == name) return served.repository;
  return nullptr;
}

std::vector<std::string> RepositorySet::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Served& served : served_) names.push_back(served.file.name);
  return names;
}

}  // namespace hq::meta
