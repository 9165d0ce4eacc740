// hqcheckconfig FILE: reads a Server Hatcher configuration file (or, with --metadata, the
// configuration a metadata server holds) and builds it as the hatcher would, then prints the
// configuration it would serve, so that a file can be checked before a service is started on it.
// No port is bound. Messages about refused records and definitions go
// to standard error with their message ids; passwords are never printed.

#include <cstdio>
#include <string>
#include <vector>

#include "hatcher/config/build/config_build.h"
#include "hatcher/config/build/operator_password.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/ldif_drop.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/host_identity.h"
#include "hatcher/core/start/listen_port.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "platform/host/command_line.h"
#include "platform/host/metadata_server.h"
#include "platform/host/secret_source.h"
#include "platform/host/system_sockets.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/cli/command_line.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"
#include "tools/hqcheckconfig/config_listing.h"
#include "tools/hqcheckconfig/config_review.h"
#include "tools/hqcheckconfig/dry_configuration.h"

namespace {

constexpr const char* kUsage =
    "usage: hqcheckconfig [--trace] [--records] [--allow-dropped] [--operator-password-file PATH]\n"
    "                     FILE\n"
    "       hqcheckconfig [--trace] [--records] [--operator-password-file PATH]\n"
    "                     --metadata ADDRESS --metadata-repository NAME\n"
    "                     [--metadata-ca FILE --metadata-user NAME --metadata-password-file FILE]\n"
    "\n"
    "Reads the Server Hatcher configuration FILE (LDIF), or the one a metadata server holds, and\n"
    "builds it as srvhatch would, without listening on any port, then prints the configuration:\n"
    "the hatcher chosen for this machine, its ports, and the servers admitted on each port with\n"
    "their commands, environment, algorithms and launch users. Records and definitions the\n"
    "hatcher would refuse are reported on standard error with their message ids. Passwords are\n"
    "never printed.\n"
    "\n"
    "  --records                     also print the records as read (passwords as ********)\n"
    "  --allow-dropped               exit 0 although lines or records of FILE were left out\n"
    "                                (they are listed all the same)\n"
    "  --operator-password-file PATH the default operator password, as srvhatch is given it\n"
    "                                (first line of the file; the file must not be readable by\n"
    "                                group or others); without it, the environment variable\n"
    "                                SRVHATCH_OPERATOR_PASSWORD, as srvhatch takes it\n"
    "  --metadata ADDRESS            read the configuration from a metadata server: unix:PATH\n"
    "                                (its local socket) or rux://HOST:PORT (TLS, logging in as\n"
    "                                --metadata-user with the first line of\n"
    "                                --metadata-password-file, the server's certificate checked\n"
    "                                with --metadata-ca), as srvhatch reads it\n"
    "  --metadata-repository NAME    the metadata server's repository of the configuration\n"
    "  --trace                       also list every line of the file as it is read\n"
    "  -h, --help                    this text\n"
    "  --version                     the program's version\n"
    "\n"
    "A server command whose program is not an executable file is warned about on standard error.\n"
    "\n"
    "Exit status: 0 when the configuration builds and its listing was written whole, 1 when it\n"
    "does not build or the listing could not be written, 2 for a usage error, 3 when it builds\n"
    "but lines or records of FILE were dropped or skipped, or server records of this machine were\n"
    "left out, as srvhatch would leave them out (each is listed on standard error, with its line\n"
    "number where it has one; --allow-dropped makes that 0).\n";

// The configuration builds, but FILE is served only in part.
constexpr int kDroppedStatus = 3;

struct Options {
  bool trace = false;
  bool records = false;
  bool allowDropped = false;
  const char* file = nullptr;
  std::string passwordFile;
  hq::rux::MetadataOptionTexts metadata;
};

// One configuration: a file or a metadata server.
std::string sourceError(const Options& options) {
  bool metadata = !options.metadata.address.empty();
  if (options.file && metadata) return "give FILE or --metadata, not both";
  if (!options.file && !metadata) return "a configuration FILE (or --metadata) is needed";
  return "";
}

// -1 to go on, else the exit status (all said): 0 after --help or --version, 2 for a usage error.
int parse(int argc, char** argv, Options* options) {
  namespace cli = hq::cli;
  const cli::Program program{"hqcheckconfig", kUsage};
  hq::rux::MetadataOptionTexts& metadata = options->metadata;
  cli::Parsed parsed = cli::parse(
      program,
      {cli::flag("trace", &options->trace), cli::flag("records", &options->records),
       cli::flag("allow-dropped", &options->allowDropped),
       cli::text("operator-password-file", &options->passwordFile), cli::text("metadata", &metadata.address),
       cli::text("metadata-ca", &metadata.caFile), cli::text("metadata-user", &metadata.user),
       cli::text("metadata-password-file", &metadata.passwordFile),
       cli::text("metadata-repository", &metadata.repository)},
      argc, argv);
  if (parsed.done()) return parsed.exitStatus;
  if (parsed.next < argc) options->file = argv[parsed.next];
  std::string why;
  if (argc - parsed.next > 1) why = std::string("unexpected argument ") + argv[parsed.next + 1];
  else if (hq::rux::checkMetadataOptions(metadata, &why)) why = sourceError(*options);
  return why.empty() ? -1 : cli::usageError(program, why);
}

// The metadata server named to the runtime, its password read from its file and wiped.
bool nameMetadataServer(hq::HostKernel* kernel, const Options& options) {
  std::u16string password;
  std::string why;
  if (!options.metadata.passwordFile.empty() && !hq::readSecretFile(options.metadata.passwordFile, &password, &why)) {
    std::fprintf(stderr, "hqcheckconfig: the metadata password file %s %s\n", options.metadata.passwordFile.c_str(),
                 why.c_str());
    return false;
  }
  if (hq::useMetadataServer(kernel, options.metadata, password, &why)) return true;
  std::fprintf(stderr, "hqcheckconfig: %s\n", why.c_str());
  return false;
}

// Lists what the reading of FILE left out; true when anything was.
bool reportDropped(const hq::LdifDrops& drops) {
  hq::flushLogWriters();  // after the WARN lines that said it as it happened
  for (const hq::LdifDrop& drop : drops.list)
    std::fprintf(stderr, "hqcheckconfig: line %u: %s\n", drop.line, drop.what.c_str());
  if (!drops.list.empty())
    std::fprintf(stderr, "hqcheckconfig: %zu line(s) or record(s) of the file dropped or skipped\n",
                 drops.list.size());
  return !drops.list.empty();
}

// Lists the servers of this machine the build left out, and warns of commands that cannot run;
// true when a server was left out.
bool reportBuilt(const hq::HatcherConfig& config) {
  for (const std::string& warning : hq::checkconfig::commandWarnings(config))
    std::fprintf(stderr, "hqcheckconfig: warning: %s\n", warning.c_str());
  std::vector<std::string> left = hq::checkconfig::serversLeftOut(config);
  for (const std::string& name : left)
    std::fprintf(stderr,
                 "hqcheckconfig: server %s is left out: srvhatch would not serve it (a message "
                 "above may say why)\n",
                 name.c_str());
  return !left.empty();
}

// The default operator password: from its file, else from the environment as srvhatch takes it.
bool takeOperatorPassword(const Options& options, std::u16string* password, bool* given) {
  std::string error;
  *given = !options.passwordFile.empty();
  if (*given) {
    if (hq::readSecretFile(options.passwordFile, password, &error)) return true;
    std::fprintf(stderr, "hqcheckconfig: %s\n", error.c_str());
    return false;
  }
  *given = hq::takeSecretFromEnvironment(hq::kOperatorPasswordVariable, password, &error);
  if (*given || error.empty()) return true;
  std::fprintf(stderr, "hqcheckconfig: the operator password in %s %s\n", hq::kOperatorPasswordVariable,
               error.c_str());
  return false;
}

// Writes the whole text, NUL bytes and all: a listing cut short must not pass for a whole one.
bool writeAll(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = parse(argc, argv, &options); status >= 0) return status;
  hq::KernelConfig kernelConfig;
  kernelConfig.rootLevel = options.trace ? hq::LOG_TRACE : hq::LOG_INFO;
  hq::KernelHandle kernel = hq::createHostKernel(kernelConfig);
  if (!kernel) return 1;
  hqKernel = kernel.get();

  std::u16string password;
  bool defaultPassword = false;
  if (!takeOperatorPassword(options, &password, &defaultPassword)) return 2;
  if (defaultPassword)
    kernel->hqNamedValueSet(hq::SHTC_DEFAULT_OPERATOR_PASSWORD, hq::SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH, 1,
                            hq::HQ_NV_TEXT, password.c_str(), 0, 0, 0);
  hq::wipeSecret(password);

  if (!options.metadata.address.empty() && !nameMetadataServer(kernel.get(), options)) return 2;

  const bool fromMetadata = !options.metadata.address.empty();
  std::u16string source16;
  if (!hq::fileio::appendUtf16FromUtf8(fromMetadata ? options.metadata.address : options.file, source16)) {
    std::fprintf(stderr, "hqcheckconfig: the file name or metadata address is not UTF-8 text\n");
    return 2;
  }
  hq::SystemSocketService sockets;
  hq::ExtModuleHeader* serverRuntime = kernel->hqExtLoad(u"hqruxpeb", 8, nullptr);  // its number converter
  hq::Status status = hq::HQ_OK;
  bool written = true;
  bool leftOut = false;
  hq::LdifDrops drops;
  {
    hq::checkconfig::DryConfiguration dry(kernel.get(),
                                          fromMetadata ? hq::SHTC_SOURCE_METADATA : hq::SHTC_SOURCE_LDIF,
                                          source16, "hqcheckconfig");
    hq::HatcherState& state = dry.state();
    state.sockets = &sockets;
    state.serverRuntime = serverRuntime;
    dry.config().ldifDrops = &drops;
    // The machine's names, as srvhatch's start takes them: they choose the hatcher and name its host.
    status = hq::shtcHostNamesCopy(&state, state.sink);
    if (status == 0) status = fromMetadata ? hq::shtcKvrLoad(&dry.config(), nullptr) : hq::shtcLdifLoad(&dry.config());
    if (options.records)
      written = writeAll(hq::checkconfig::listDefinitions(state.pendingDefinitions, state.pendingDefinitionCount));
    if (status == 0 && (status = dry.build()) == 0) {
      written = writeAll(hq::checkconfig::listConfiguration(dry.config())) && written;
      leftOut = reportBuilt(dry.config());
    }
    if (status) std::printf("The configuration does not build: status 0x%08x (see the messages above).\n", status);
    if (!written) std::fprintf(stderr, "hqcheckconfig: the listing could not be written whole\n");
  }
  if (serverRuntime) serverRuntime->release();
  hqKernel = nullptr;
  const bool dropped = reportDropped(drops);
  if (status || !written) return 1;
  return (dropped || leftOut) && !options.allowDropped ? kDroppedStatus : 0;
}
