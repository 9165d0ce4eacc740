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
  std::string tlsCert;
  std::string tlsKey;
  std::string accessFile;  // none: nobody may read
  std::string pamService = "metaserver";
  std::string pamConfdir;
  LogLevel logLevel = LogLevel::kInfo;
  bool help = false;
};

// False with *error set when the arguments are not usable.
bool parseServerOptions(int argc, char** argv, ServerOptions* options, std::string* error);

extern const char kServerUsage[];

}  // namespace hq::meta
