// The access file the runtime is configured with, read again whenever it changes, so a change
// takes effect on the next call. Without a file, or with one that cannot be read or is not valid,
// nobody is an administrator and nobody holds a permission.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/rux/access_table.h"

namespace hq {
class HostKernel;
}

namespace hq::rux {

// Where the path of the access file is set: the kernel's named value, else the environment.
inline constexpr char16_t kAccessFileValue[] = u"RUX.ACCESSFILE";
inline constexpr char16_t kAccessFileEnvironment[] = u"OSENV.HQ_RUX_ACCESS";

class AccessPolicy {
 public:
  // The table in force now; never null.
  std::shared_ptr<const AccessTable> current(HostKernel* kernel);
  // The next use reads the file again, changed or not.
  void flush();

 private:
  // What the table was read from: a change of any of these reads the file again.
  struct Source {
    std::string path;
    long long modified = -1;
    long long size = -1;
    unsigned long long inode = 0;
    bool operator==(const Source&) const = default;
  };

  std::shared_ptr<const AccessTable> load(HostKernel* kernel, const Source& source);

  std::mutex mutex_;
  Source source_;
  bool stale_ = false;
  std::shared_ptr<const AccessTable> table_ = std::make_shared<AccessTable>();
};

}  // namespace hq::rux
