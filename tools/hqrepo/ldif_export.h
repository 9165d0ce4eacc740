// hqrepo export: the hatchers, servers and logins of a repository as an LDIF configuration, as far
// as LDIF can hold them.
#pragma once

#include <string>
#include <vector>

#include "services/metaserver/repository/meta_repository.h"

namespace hq::repo {

// The LDIF text. What LDIF cannot hold (logical servers, application servers, a server's further
// connections, properties without a directory attribute, ...) is left out with a note in `notes`.
std::string exportLdif(const meta::Repository& repository, std::vector<std::string>* notes);

}  // namespace hq::repo
