// The command line of hqrepo.
#pragma once

#include <string>

namespace hq::repo {

extern const char* const kUsage;

struct RepoCommand {
  enum Kind { kImport, kExport } kind = kImport;
  std::string input;   // the LDIF file (import) or the repository file (export)
  std::string name;    // import: the repository's name
  std::string output;  // the file written
};

// -1 when the program goes on with the command; else the status it ends with at once (after
// --help or --version, or a command line that is not one of the usage's forms, said on standard
// error).
int parseRepoCommand(int argc, char** argv, RepoCommand* out);

}  // namespace hq::repo
