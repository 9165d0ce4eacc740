// The command line of srvhatch; programs that host the Server Hatcher as srvhatch does read the
// same options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rux/metadata/metadata_address.h"
#include "runtime/cli/command_line.h"

namespace hq {

// The environment variables srvhatch takes secrets from when no file is named; each is removed
// from the environment once read.
inline constexpr char kOperatorPasswordVariable[] = "SRVHATCH_OPERATOR_PASSWORD";
inline constexpr char kLdapBindPasswordVariable[] = "SRVHATCH_LDAP_BIND_PASSWORD";

struct HostOptions {
  std::string ldif = "examples/hatcher.ldif";
  bool ldifGiven = false;
  std::string ldapUrl;   // non-empty: the configuration comes from this directory
  std::string ldapBindName;
  std::string ldapBindPasswordFile;
  std::string operatorPasswordFile;
  std::string name;      // the hatcher's own definition; empty: the one for this host
  std::string hostNameUpdate;  // "LOGICAL[/SERVER]" whose host the start records, or empty
  std::string logFile;   // empty: standard error
  uint32_t logLevel = 4; // LOG_INFO
  std::string portConnections;  // decimal, above 0; empty: the listener's default
  std::string operatorLoginGrace;    // seconds, decimal, 1 to a day; empty: 60
  std::string operatorLoginWaiting;  // decimal, above 0; empty: 32
  std::string sendTimeout;      // seconds, decimal, 1 to a day; empty: the listener's default
  std::string firstMessageTimeout;     // seconds, decimal, 1 to a day; empty: the listener's
  std::string connectBackConnections;  // decimal, above 0; empty: the listener's default
  std::string callMemoryLimit;  // MiB, decimal, 1 to 1048576; empty: the runtime's default
  std::string tlsCert;          // non-empty: TLS is served with this certificate chain (PEM)
  std::string tlsKey;           // and this private key (PEM)
  // Non-empty (with --tls-cert): the certificate chain and key launched servers serve TLS with
  // on their reconnect ports, told to them on their command line; never srvhatch's own key.
  std::string serverTlsCert;
  std::string serverTlsKey;
  std::string peerCa;           // non-empty: the CA certificates (PEM) peers' TLS is checked with
  std::string pamService = "srvhatch";  // PAM service of password logins
  std::string pamConfdir;       // non-empty: a private PAM configuration folder
  std::string ruxSocket;        // non-empty: remote calls are served on this local socket too
  std::string gridSettings;     // non-empty: the grid extension's settings file
  // The names this process answers to as a host, the primary first (--host-name, repeatable);
  // empty: the machine's host name. Hatchers on one machine with names of their own are
  // different machines to their load-balancing peers.
  std::vector<std::string> hostNames;
  // The addresses every port is listened on at (--listen-address, repeatable, numeric); empty:
  // every address of the host.
  std::vector<std::string> listenAddresses;
  rux::MetadataOptionTexts metadata;  // address non-empty: the configuration comes from there
  bool allowRootLaunch = false;  // launched servers may run as root
  bool accessSecurity = false;   // server access security: who sees and administers what
  bool encryptFips = false;      // FIPS encryption for the operator connection and the servers
};

// srvhatch's command line: -1 when it goes on with the options, else the status it ends with at
// once (after --help or --version, or a command line that cannot be used, said on standard
// error).
int parseCommandLine(int argc, char** argv, HostOptions* options);
const char* srvhatchUsage();

// The host options for the shared command-line reader, their values landing in *options: the
// programs that host the Server Hatcher as srvhatch does read them too.
std::vector<cli::Option> hostOptionRows(HostOptions* options);
// Empty when the host options hold values within their bounds and go together; else the reason.
std::string hostOptionsError(const HostOptions& options);

}  // namespace hq
