// The command line of hqrepo.
#pragma once

#include <string>

namespace hq::repo {

extern const char* const kUsage;

struct RepoCommand {
  enum Kind { kHelp, kImport, kExport } kind = kHelp;
  std::string input;   // the LDIF file (import) or the repository file (export)
  std::string name;    // import: the repository's name
  std::string output;  // the file written
};

// False with the reason for a command line that is not one of the usage's forms.
bool parseRepoCommand(int argc, const char* const* argv, RepoCommand* out, std::string* error);

}  // namespace hq::repo
