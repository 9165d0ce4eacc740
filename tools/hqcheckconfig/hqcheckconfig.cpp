// hqcheckconfig FILE: reads a Server Hatcher configuration file as the hatcher would and prints
// what it holds, so that a file can be checked before a service is started on it. Messages about
// refused records go to standard error; passwords are never printed.
#include <cstdio>
#include <cstring>
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/core/hatcher_state.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"
#include "tools/hqcheckconfig/config_listing.h"

namespace {

constexpr const char* kUsage =
    "usage: hqcheckconfig [--trace] FILE\n"
    "\n"
    "Reads the Server Hatcher configuration FILE (LDIF) as srvhatch would and prints its records:\n"
    "hatchers, servers and logins with their attributes. Password values are shown as ********.\n"
    "Records the hatcher would refuse are reported on standard error with their message ids.\n"
    "\n"
    "  --trace   also list every line of the file as it is read (passwords masked)\n"
    "  --help    this text\n"
    "\n"
    "Exit status: 0 when the file was read, 1 when it could not be read, 2 for a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  bool trace = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--trace")) {
      trace = true;
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!file) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  hq::KernelConfig kernelConfig;
  kernelConfig.rootLevel = trace ? hq::LOG_TRACE : hq::LOG_INFO;
  hq::KernelHandle kernel = hq::createHostKernel(kernelConfig);
  if (!kernel) return 1;
  hqKernel = kernel.get();

  hq::HatcherState state{};
  state.kernel = kernel.get();
  state.pool = kernel->hqPoolCreate(nullptr, nullptr, "hqcheckconfig");
  state.sink = kernel->statusSink();
  state.logger = kernel->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  std::u16string path16;
  if (!hq::fileio::appendUtf16FromUtf8(file, path16)) {
    std::fprintf(stderr, "hqcheckconfig: the file name is not UTF-8 text\n");
    return 2;
  }
  state.sourceText = path16.data();
  state.sourceTextLength = static_cast<int32_t>(path16.size());
  hq::HatcherConfig config{};
  config.hatcher = &state;
  config.pool = state.pool;

  hq::Status status = hq::shtcLdifLoad(&config);
  std::fputs(hq::checkconfig::listDefinitions(state.pendingDefinitions, state.pendingDefinitionCount).c_str(),
             stdout);
  std::printf("%d record(s) read%s\n", state.pendingDefinitionCount,
              status ? "; the file could not be read to its end" : "");
  hq::hqTypedOptionSetFree(state.pool, state.pendingDefinitions);
  state.pool->hqPoolDestroy();
  hqKernel = nullptr;
  return status ? 1 : 0;
}
