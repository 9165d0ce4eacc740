// Loads modules and extensions by name from the one module folder. A library, once opened, stays
// open for the life of the process: objects it made and code it handed out (callbacks, tables)
// may be referenced after the last object is released, so it is never closed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hq/extension.h"
#include "hq/logger.h"
#include "hq/status_sink.h"
#include "platform/kernel/module_folder.h"

namespace hq {

class ExtLoader {
 public:
  // moduleDir empty: $HQ_MODULE_DIR, else lib/ beside the running program's bin/.
  ExtLoader(HostKernel* kernel, std::string moduleDir, Logger* log);
  ~ExtLoader();
  ExtLoader(const ExtLoader&) = delete;
  ExtLoader& operator=(const ExtLoader&) = delete;

  ExtModuleHeader* load(const char16_t* name, uint32_t length, StatusSink* sink);

  // The module folder after realpath, empty when it does not exist.
  const std::string& moduleDir();
  // And where it came from, as found at the first load.
  const ModuleFolder& folder();

 private:
  struct Library;
  struct Loaded;

  std::shared_ptr<Library> library(const std::string& name, Status* status, std::string* detail);
  std::shared_ptr<Library> open(const std::string& name, Status* status, std::string* detail);
  static void releaseObject(ExtModuleHeader* object);
  void fail(StatusSink* sink, Status status, const char16_t* name, uint32_t length,
            const std::string& detail);

  HostKernel* kernel_;
  std::string configuredDir_;
  Logger* log_;
  std::once_flag dirOnce_;
  ModuleFolder folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Library>> libraries_;
};

}  // namespace hq
