#include "platform/host/host_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/host/host_refusal.h"
#include "platform/host/open_files.h"
#include "platform/host/readable_file.h"
#include "platform/host/tls_certificate_names.h"
#include "platform/host/tls_files.h"

namespace hq {
namespace {

// Two names of one file (a link, a relative and an absolute path), or the same name.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return a == b;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Launched servers do not start in srvhatch's folder.
std::string absolutePath(const std::string& path) {
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  return failed ? path : absolute.lexically_normal().string();
}

}  // namespace

bool HostSetup::checkFiles(const HostOptions& options) {
  std::string why;
  if (options.ldapUrl.empty() && options.metadata.address.empty())
    why = unreadableFileText("configuration file", options.ldif);
  if (why.empty() && !options.tlsCert.empty() &&
      (!checkTlsFiles(options.tlsCert, options.tlsKey, &why) || !readCertificateNames(options.tlsCert, &certificate_, &why)))
    return !refuseHosting(program_, "TLS cannot be served", why);
  if (why.empty() && !options.serverTlsKey.empty() && sameFile(options.serverTlsKey, options.tlsKey))
    return !refuseHosting(program_, "launched servers cannot be given TLS",
                          "--server-tls-key names srvhatch's own key (" + options.tlsKey +
                              "); give the servers a key of their own");
  if (why.empty() && !options.peerCa.empty()) why = unreadableFileText("peer CA file", options.peerCa);
  struct stat pamFolder {};
  if (why.empty() && !options.pamConfdir.empty() &&
      (stat(options.pamConfdir.c_str(), &pamFolder) != 0 || !S_ISDIR(pamFolder.st_mode)))
    why = "the PAM configuration folder " + options.pamConfdir + " is not a folder";
  if (why.empty() && !options.gridSettings.empty())
    why = unreadableFileText("grid settings file", options.gridSettings);
  if (why.empty() && !options.logFile.empty()) why = unwritableLogText(options.logFile);
  return why.empty() || !refuseHosting(program_, why.c_str(), "");
}

KernelConfig HostSetup::kernelConfig(const HostOptions& options) {
  KernelConfig config;
  config.logFile = options.logFile;
  config.rootLevel = options.logLevel;
  // The listener reads its send time-out from this named value when it is loaded.
  if (!options.sendTimeout.empty())
    config.options.push_back("LISTENER.SENDTIMEOUT=" + options.sendTimeout);
  // And how long it waits for a connection's first message, and how many Connect Back
  // connections it holds.
  if (!options.firstMessageTimeout.empty())
    config.options.push_back("LISTENER.FIRSTMESSAGETIMEOUT=" + options.firstMessageTimeout);
  if (!options.connectBackConnections.empty())
    config.options.push_back("LISTENER.CONNECTBACKCONNECTIONS=" + options.connectBackConnections);
  // And the addresses its ports are bound to.
  if (!options.listenAddresses.empty()) {
    std::string addresses;
    for (const std::string& address : options.listenAddresses)
      addresses += (addresses.empty() ? "" : ",") + address;
    config.options.push_back("LISTENER.ADDRESSES=" + addresses);
  }
  // And the certificate and key it serves TLS with.
  if (!options.tlsCert.empty()) {
    config.options.push_back("LISTENER.TLSCERT=" + options.tlsCert);
    config.options.push_back("LISTENER.TLSKEY=" + options.tlsKey);
    // The configuration's SSL options: launched servers are told which certificate it is.
    config.options.push_back("SSLCERTISS=" + certificate_.issuer);
    config.options.push_back("SSLCERTSERIAL=" + certificate_.serial);
    config.options.push_back("SSLCERTSUBJ=" + certificate_.subject);
    // And the certificate their reconnect ports serve TLS with, when they have one of their own.
    if (!options.serverTlsCert.empty()) {
      config.options.push_back("SSLCERTLOC=" + absolutePath(options.serverTlsCert));
      config.options.push_back("SSLPVTKEYLOC=" + absolutePath(options.serverTlsKey));
    }
  }
  // The runtime checks the certificates of the peers it binds to with this.
  if (!options.peerCa.empty()) config.options.push_back("RUX.PEERCA=" + options.peerCa);
  // The runtime bounds the memory of the remote calls in flight with this.
  if (!options.callMemoryLimit.empty())
    config.options.push_back("RUX.CALLMEMORYLIMIT=" + options.callMemoryLimit);
  // The runtime checks the passwords of remote callers with these.
  config.options.push_back("RUX.PAMSERVICE=" + options.pamService);
  if (!options.pamConfdir.empty())
    config.options.push_back("RUX.PAMCONFDIR=" + options.pamConfdir);
  // The grid extension reads its settings file from this named value.
  if (!options.gridSettings.empty()) config.options.push_back("GRID.SETTINGS=" + options.gridSettings);
  // The launch extension starts no server as root without it.
  if (options.allowRootLaunch) config.options.push_back("LAUNCH.ALLOWROOT");
  if (options.allowRootLaunch && geteuid() == 0)
    std::fprintf(stderr, "%s: --allow-root-launch: launched servers may run as root\n", program_);
  return config;
}

bool HostSetup::prepare(const HostOptions& options) {
  if (!checkFiles(options) || !takeHostSecrets(options, &secrets_)) return false;
  kernel_ = createHostKernel(kernelConfig(options));
  if (!kernel_) return false;
  logHostStart(kernel_.get(), program_);
  prepareOpenFiles(kernel_.get(), options);
  host_ = std::make_unique<HostState>(kernel_.get());
  if (!host_->prepare(options, &secrets_)) return false;
  remote_ = std::make_unique<RemoteServing>(kernel_.get());
  if (std::string why; !remote_->open(options.ruxSocket, &why))
    return !refuseHosting(program_, "the local socket cannot be made", why);
  return true;
}

}  // namespace hq
