// The metadata server's command line.
#pragma once

#include <string>
#include <vector>

#include "services/metaserver/serving/server_log.h"

namespace hq::meta {

struct RepositoryFile {
  std::string name;  // what callers name it by, and the access file's KvtREP:<name>
  std::string path;
};

struct ServerOptions {
  std::vector<RepositoryFile> repositories;
  std::string socketPath;  // a local socket, or else a TLS port:
  std::string port;
  std::vector<std::string> listenAddresses;  // of the port; none: every address
  std::string tlsCert;
  std::string tlsKey;
  std::string accessFile;  // none: nobody may read
  std::string pamService = "metaserver";
  std::string pamConfdir;
  LogLevel logLevel = LogLevel::kInfo;
};

// -1 when the program goes on with the options; else the status it ends with at once (after
// --help or --version, or a command line that cannot be used, said on standard error).
int parseServerOptions(int argc, char** argv, ServerOptions* options);

extern const char kServerUsage[];

}  // namespace hq::meta
