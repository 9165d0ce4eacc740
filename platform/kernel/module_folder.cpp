/*
 * Picks the module folder from the first source that names one: the host's configuration, the
 * environment, then the running program's location. The choice is made before the path is
 * resolved, so a configured folder that does not exist is reported as missing and no later source
 * is tried.
 */
#include "platform/kernel/module_folder.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

namespace hq {

std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

namespace {

// An installed program's modules are in lib/srvhatch beside its bin/; a build tree's in lib/.
void besideProgram(ModuleFolder* folder) {
  folder->origin = "lib/ beside the program, as HQ_MODULE_DIR is not set";
  std::string exe = resolvedPath("/proc/self/exe");
  size_t slash = exe.rfind('/');
  // With no path to the program, asked stays empty, and so does resolved.
  if (slash == std::string::npos) return;
  // For /opt/x/bin/prog this gives /opt/x/bin/../lib/srvhatch; realpath later removes the dots.
  std::string installed = exe.substr(0, slash) + "/../lib/srvhatch";
  struct stat status {};
  // stat follows links, so a link to a directory counts as installed.
  if (::stat(installed.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    folder->asked = exe.substr(0, slash) + "/../lib";
    return;
  }
  folder->asked = installed;
  folder->origin = "lib/srvhatch/ beside the program, as HQ_MODULE_DIR is not set";
}

}  // namespace

ModuleFolder findModuleFolder(const std::string& configured) {
  ModuleFolder folder;
  if (!configured.empty()) {
    folder.asked = configured;
    folder.origin = "the host's configuration";
  } else if (const char* env = std::getenv("HQ_MODULE_DIR"); env && *env) {
    // An HQ_MODULE_DIR that is set but empty counts as not set.
    folder.asked = env;
    folder.origin = "HQ_MODULE_DIR";
  } else {
    besideProgram(&folder);
  }
  if (!folder.asked.empty()) folder.resolved = resolvedPath(folder.asked);
  return folder;
}

std::string moduleMissingText(const ModuleFolder& folder, const std::string& name) {
  if (folder.resolved.empty())
    return "the module folder " + folder.asked + " (" + folder.origin +
           ") does not exist; set HQ_MODULE_DIR to the folder that holds the modules";
  return "the module folder " + folder.resolved + " (" + folder.origin + ") holds no lib" + name +
         ".so; set HQ_MODULE_DIR to the folder that holds the modules";
}

}  // namespace hq
