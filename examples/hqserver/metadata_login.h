// The one-time metadata login a launcher hands a server it starts from a metadata configuration:
// the metadata server on the command line (-metaserver HOST -metaport PORT), the login in the
// environment (METAUSER, METAPASS). hqserver uses it as a server that reads metadata as its user
// would: it opens one session with it over TLS and says how that went.
#pragma once

#include <string>
#include <vector>

#include "examples/hqserver/server_options.h"

namespace hqserver {

// Takes METAUSER and METAPASS out of the environment (so that nothing this process starts
// inherits them; the process's own first environment, which only its user reads, keeps them) and, when the launcher named a metadata server and caFile is not empty, logs
// in with them once. The line it returns is for standard error: "metadata login as USER",
// "metadata login refused: ..." or "" when there was nothing to try.
std::string metadataLogin(const std::vector<NamedValue>& launchOptions, const std::string& caFile);

}  // namespace hqserver
