#include "services/metaserver/serving/caller_access.h"

#include <cstring>

#include "hq/rux_data.h"

namespace hq::meta {

std::string repositoryReference(std::string_view name) { return "KvtREP:" + std::string(name); }

bool CallerAccess::load(std::string* error) {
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
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
  return true;
}

std::shared_ptr<const rux::AccessTable> CallerAccess::table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

bool CallerAccess::mayRead(const std::string& user, std::string_view repository) const {
  return table()->isGranted(RUX_PERM_READ_METADATA, user, repositoryReference(repository));
}

bool CallerAccess::mayAdminister(const std::string& user, std::string_view repository) const {
  return table()->isGranted(RUX_PERM_ADMINISTER, user, repositoryReference(repository));
}

bool CallerAccess::mayWrite(const std::string& user, std::string_view repository) const {
  return table()->isGranted(RUX_PERM_WRITE_METADATA, user, repositoryReference(repository));
}

bool CallerAccess::mayReadAny(const std::string& user,
                              const std::vector<std::string>& repositories) const {
  std::shared_ptr<const rux::AccessTable> current = table();
  for (const std::string& name : repositories)
    if (current->isGranted(RUX_PERM_READ_METADATA, user, repositoryReference(name))) return true;
  return false;
}

}  // namespace hq::meta
