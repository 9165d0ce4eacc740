// The command line of srvhatch; programs that host the Server Hatcher as srvhatch does read the
// same options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/rux/metadata/metadata_address.h"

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
  bool help = false;
  bool allowRootLaunch = false;  // launched servers may run as root
  bool accessSecurity = false;   // server access security: who sees and administers what
};

// False (with the reason on standard error) for an unknown option, a missing value, an unknown
// level or options that do not go together.
bool parseCommandLine(int argc, char** argv, HostOptions* options);
void printUsage(std::FILE* out);

// The host option at argv[at]: the arguments it takes (1 or 2), 0 when it is none of them, -1
// (said on standard error after "program: ") for a missing value or an unknown level.
int parseHostOption(const char* program, int argc, char** argv, int at, HostOptions* options);
// False (said on standard error) for values out of their bounds or options that do not go
// together.
bool hostOptionsConsistent(const char* program, const HostOptions& options);

}  // namespace hq
