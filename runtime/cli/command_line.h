// The command-line conventions of every program of the project: long options read by
// getopt_long (--name=value included; a name is whole, never abbreviated), -h and --help print the usage to
// standard output, --version prints the program's name and the project's version, and a command
// line that cannot be used is said in one line followed by a hint to --help, with the program's
// usage status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hq::cli {

// Stores an option's value (nullptr for an option without one); false, with *error set, for a
// value the option does not take.
using Take = std::function<bool(const char* value, std::string* error)>;

struct Option {
  const char* name;     // the long name, without "--"
  bool takesValue;
  Take take;
  char letter = 0;      // a short form (-x), 0 for none
};

Option flag(const char* name, bool* target, char letter = 0);
// A value that is not empty: an empty one is said as missing.
Option text(const char* name, std::string* target, char letter = 0);
// A repeatable option: each value is kept, in order.
Option texts(const char* name, std::vector<std::string>* target);
Option valued(const char* name, Take take, char letter = 0);

struct Program {
  const char* name;
  const char* usage;     // the whole usage, printed by -h and --help
  int usageStatus = 2;   // the exit status of a command line that cannot be used
  // Options stop at the first operand, which with every word after it is left to the program
  // (a method and its arguments); else options and operands may be mixed.
  bool stopAtOperand = false;
};

struct Parsed {
  int exitStatus = -1;  // 0 or above: the program ends now with this status (all said)
  int next = 0;         // argv[next..] are the operands
  bool done() const { return exitStatus >= 0; }
};

// Reads the options of argv. A program's own "version" option (one that takes a value) keeps
// its meaning; given without a value it prints the version as elsewhere.
Parsed parse(const Program& program, const std::vector<Option>& options, int argc, char** argv);

// Says a command line that cannot be used ("PROGRAM: reason" and the hint) and returns the
// program's usage status.
int usageError(const Program& program, const std::string& reason);

// "PROGRAM (Server Hatcher) VERSION": what --version prints.
std::string versionLine(const char* program);

}  // namespace hq::cli
