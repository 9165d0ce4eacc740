/*
 * Keeps one parsed access table and decides on each request whether it still matches the
 * configured file. current() stamps the file with stat and compares that with the stamp the table
 * came from; load() runs only when they differ or flush() has marked the table stale. The mutex
 * guards table, stamp and mark together.
 */
#include "platform/rux/access_policy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "hq/kernel.h"
#include "platform/rux/named_setting.h"
#include "runtime/frame/shims.h"

namespace hq::rux {

namespace {

// An empty named value counts as unset and falls through to the environment.
std::string configuredPath(HostKernel* kernel) {
  std::string path = namedSettingText(kernel, kAccessFileValue);
  return path.empty() ? namedSettingText(kernel, kAccessFileEnvironment) : path;
}

void postUnreadable(HostKernel* kernel, const std::string& path, const char* reason) {
  hqSinkPostMsg(kernel->statusSink(), HQ_SEV_ERROR, HQ_E_RUX_ACCESS_FILE_UNREADABLE, path.c_str(),
                reason);
}

}  // namespace

std::shared_ptr<const AccessTable> AccessPolicy::current(HostKernel* kernel) {
  Source source;
  source.path = configuredPath(kernel);
  struct stat info;
  if (!source.path.empty() && stat(source.path.c_str(), &info) == 0) {
    source.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    source.size = static_cast<long long>(info.st_size);
    source.inode = info.st_ino;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // The stamp is taken before the read, so a write landing in between normally shows as a
  // difference on the next call.
  if (stale_ || !(source == source_)) {
    table_ = load(kernel, source);
    // Stored after a failed load too: its error is not posted again until the stamp changes or
    // flush() is called.
    source_ = source;
    stale_ = false;
  }
  return table_;
}

void AccessPolicy::flush() {
  std::lock_guard<std::mutex> guard(mutex_);
  stale_ = true;
}

std::shared_ptr<const AccessTable> AccessPolicy::load(HostKernel* kernel, const Source& source) {
  auto empty = std::make_shared<AccessTable>();
  if (source.path.empty()) return empty;
  // Still -1 only when stat did not succeed.
  if (source.size < 0) {
    postUnreadable(kernel, source.path, strerror(ENOENT));
    return empty;
  }
  std::string text;
  if (int error = readAccessText(source.path, &text)) {
    postUnreadable(kernel, source.path, strerror(error));
    return empty;
  }
  auto table = std::make_shared<AccessTable>();
  uint32_t badLine = 0;
  if (parseAccessTable(text, table.get(), &badLine) != HQ_OK) {
    hqSinkPostMsg(kernel->statusSink(), HQ_SEV_ERROR, HQ_E_RUX_ACCESS_FILE_INVALID,
                  source.path.c_str(), badLine);
    return empty;
  }
  return table;
}

}  // namespace hq::rux
