// srvhatch: the hosting program. For now it brings up a kernel, loads one module by name through
// it and prints what the module hands the kernel; the Server Hatcher is not hosted yet.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/module_report.h"
#include "platform/kernel/kernel_factory.h"

namespace {

struct Options {
  std::string module = "hqsample1";
  std::string ldif;
  bool help = false;
};

void printUsage(std::FILE* out) {
  std::fputs(
      "usage: srvhatch [--module NAME] [--ldif FILE] [--help]\n"
      "  --module NAME  module to load from the module folder (default hqsample1)\n"
      "  --ldif FILE    configuration file (not read yet)\n"
      "  --help         this text\n"
      "The module folder is $HQ_MODULE_DIR, else lib/ beside this program's bin/.\n",
      out);
}

bool parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (std::strcmp(arg, "--help") == 0) {
      options->help = true;
    } else if (std::strcmp(arg, "--module") == 0 && hasValue) {
      options->module = argv[++i];
    } else if (std::strcmp(arg, "--ldif") == 0 && hasValue) {
      options->ldif = argv[++i];
    } else {
      std::fprintf(stderr, "srvhatch: unknown or incomplete option %s\n", arg);
      return false;
    }
  }
  return true;
}

// The folder the kernel would choose by itself, named explicitly so that the report reads the
// very library the kernel loaded.
std::string moduleFolder() {
  if (const char* dir = std::getenv("HQ_MODULE_DIR"); dir && *dir) return dir;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "lib";
  std::string path(exe, static_cast<size_t>(n));
  std::string bin = path.substr(0, path.rfind('/'));
  return bin.substr(0, bin.rfind('/')) + "/lib";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    printUsage(stderr);
    return 2;
  }
  if (options.help) {
    printUsage(stdout);
    return 0;
  }
  if (!options.ldif.empty())
    std::printf("configuration %s is not read yet: the Server Hatcher is not hosted yet\n",
                options.ldif.c_str());

  hq::KernelConfig config;
  config.moduleDir = moduleFolder();
  hq::KernelHandle kernel = hq::createHostKernel(config);
  if (!kernel) return 1;

  std::u16string name(options.module.begin(), options.module.end());
  hq::ExtModuleHeader* module =
      kernel->hqExtLoad(name.data(), static_cast<uint32_t>(name.size()), kernel->statusSink());
  if (!module) {
    std::fprintf(stderr, "srvhatch: module %s could not be loaded from %s\n",
                 options.module.c_str(), config.moduleDir.c_str());
    return 1;
  }
  uint64_t version = 0, release = 0, modification = 0;
  module->getVersion(&version, &release, &modification);
  std::printf("module %s loaded from %s, module version %llu.%llu.%llu\n", options.module.c_str(),
              config.moduleDir.c_str(), static_cast<unsigned long long>(version),
              static_cast<unsigned long long>(release),
              static_cast<unsigned long long>(modification));
  bool reported = hq::printModuleReport(kernel.get(), config.moduleDir, options.module, stdout);
  module->release();
  return reported ? 0 : 1;
}
