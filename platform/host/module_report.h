// What srvhatch shows of a loaded module: the interface version and the version record, read
// through the module's own exports.
#pragma once

#include <cstdio>
#include <string>

#include "hq/kernel.h"

namespace hq {

// Prints the report of lib<name>.so in moduleDir, which the kernel has already loaded; false
// (with a line on stderr) when the library is not loaded or lacks an export.
bool printModuleReport(HostKernel* kernel, const std::string& moduleDir, const std::string& name,
                       std::FILE* out);

}  // namespace hq
