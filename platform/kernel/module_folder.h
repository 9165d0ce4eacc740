// The one folder modules and extensions are loaded from, and the words that say where it is and
// where that came from, so that a module that cannot be found names the folder and the way to
// name another.
#pragma once

#include <string>

namespace hq {

struct ModuleFolder {
  std::string asked;     // the folder as given (configured, HQ_MODULE_DIR or beside the program)
  std::string resolved;  // after realpath; empty when it does not exist
  std::string origin;    // where `asked` came from, for an operator
};

// The path with every link and dot resolved; empty when it does not exist.
std::string resolvedPath(const std::string& path);

// configured empty: $HQ_MODULE_DIR, else lib/srvhatch/ (installed) or lib/ (a build tree) beside
// the running program's bin/.
ModuleFolder findModuleFolder(const std::string& configured);

// Why the module `name` (a module name, "hqruxen") is not in the folder: the folder is missing,
// or holds no lib<name>.so; each with the folder, its origin and what mends it.
std::string moduleMissingText(const ModuleFolder& folder, const std::string& name);

}  // namespace hq
