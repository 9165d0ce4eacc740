// hqrepo import: the records of an LDIF configuration become the objects of a repository that
// gives the configuration build the same definitions through the metadata server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/metaserver/repository/meta_repository.h"
#include "tools/hqrepo/ldif_records.h"

namespace hq::repo {

// Makes the repository `name` of the records. What a repository cannot hold (logical names,
// environment variables, obsolete attributes, dependent hatchers) is left out with a note in
// `notes`; false with `error` for records no repository can take (no dn, a dn used twice).
bool importLdif(const std::vector<LdifRecord>& records, std::string_view name, meta::Repository* out,
                std::vector<std::string>* notes, std::string* error);

}  // namespace hq::repo
