// The shared command-line conventions: what each kind of command line leads to (exit status, the
// first line said, the values taken and where the operands begin).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cli/command_line.h"

namespace hq::cli {
namespace {

// `next` is the number of operands left, not an index into argv as in Parsed, and -1 when the
// program is to end.
struct Outcome {
  int exitStatus;
  std::string out;
  std::string err;
  int next;
};

// `protocol` is also a switch: when it is not empty before the run, the program gets its own
// "version" option.
struct Values {
  bool quiet = false;
  std::string name;
  std::vector<std::string> hosts;
  std::string protocol;
};

// Takes the words by value because argv needs writable strings, which must live until the operands
// are counted.
Outcome run(const Program& program, std::vector<std::string> words, Values* values) {
  // Inserted before the pointers are taken, since growing the vector could move the strings.
  words.insert(words.begin(), program.name);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // argv ends with a null pointer as in main; argc, taken from words.size(), does not count it.
  argv.push_back(nullptr);
  std::vector<Option> options = {flag("quiet", &values->quiet, 'q'), text("name", &values->name, 'n'),
                                 texts("host", &values->hosts)};
  if (!values->protocol.empty())
    options.push_back(valued("version", [values](const char* value, std::string* error) {
      // Stored before the check, so a refused value such as "3" stays in `protocol` and the error
      // message can quote it.
      values->protocol = value;
      if (values->protocol == "1" || values->protocol == "2") return true;
      *error = "--version is 1 or 2, not " + values->protocol;
      return false;
    }));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Parsed parsed = parse(program, options, static_cast<int>(words.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The operands run from `next` to just before the closing null. After an early end `next` is
  // still 0 and the range means nothing, hence the -1 below.
  std::vector<std::string> rest(argv.begin() + parsed.next, argv.end() - 1);
  return {parsed.exitStatus, out, err, parsed.done() ? -1 : static_cast<int>(rest.size())};
}

// Without a newline find gives npos and the whole text is returned, so empty output compares equal
// to "".
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLine, EachKindOfLineEndsOrGoesOnAsItShould) {
  // The usage status 3 differs from the default 2, so the cases show that the program's own status
  // is returned.
  const Program program{"prog", "usage: prog [--quiet] [--name N]\nmore\n", 3};
  // "--help" ends the run before "--bogus" is read. "--nam" and "--qui" are abbreviations
  // getopt_long would accept, and parse must refuse them. In the mixed line "a" and "c" remain, so
  // 2 operands; after "--" the word "--name" is an operand, so 1.
  const struct {
    std::vector<std::string> words;
    int exitStatus;
    std::string firstOut, firstErr;
    int operands;
  } kCases[] = {
      {{"--help"}, 0, "usage: prog [--quiet] [--name N]", "", -1},
      {{"-h"}, 0, "usage: prog [--quiet] [--name N]", "", -1},
      {{"--name", "x", "--help", "--bogus"}, 0, "usage: prog [--quiet] [--name N]", "", -1},
      {{"--version"}, 0, versionLine("prog"), "", -1},
      {{"--bogus"}, 3, "", "prog: unknown option --bogus", -1},
      {{"--bogus=1"}, 3, "", "prog: unknown option --bogus", -1},
      {{"--nam", "x"}, 3, "", "prog: unknown option --nam", -1},
      {{"--qui"}, 3, "", "prog: unknown option --qui", -1},
      {{"-x"}, 3, "", "prog: unknown option -x", -1},
      {{"--name"}, 3, "", "prog: --name needs a value", -1},
      {{"-n"}, 3, "", "prog: -n needs a value", -1},
      {{"--name", ""}, 3, "", "prog: --name needs a value", -1},
      {{"--quiet", "a", "--name=b", "c"}, -1, "", "", 2},
      {{"-q", "--", "--name"}, -1, "", "", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Fresh for each case, so no value is carried over from an earlier line.
    Values values;
    Outcome outcome = run(program, c.words, &values);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(firstLine(outcome.out), c.firstOut);
    EXPECT_EQ(firstLine(outcome.err), c.firstErr);
    EXPECT_EQ(outcome.next, c.operands);
    // Everything after the first line must be exactly the hint, so a usage error says two lines
    // and no more.
    if (c.exitStatus > 0) EXPECT_EQ(outcome.err.substr(outcome.err.find('\n') + 1), "Try 'prog --help' for more information.\n");
  }
}

TEST(CommandLine, ValuesAreTakenAndOperandsFollowTheOptionsOrMixWithThem) {
  Values values;
  // Options are found on both sides of the operands: "a" and "b" are left, so next is 2. "-nN"
  // carries its value in the same word, and the two forms of --host keep their order.
  Outcome mixed = run({"prog", "", 2}, {"a", "-q", "--host", "h1", "b", "--host=h2", "-nN"}, &values);
  EXPECT_EQ(mixed.exitStatus, -1);
  EXPECT_EQ(mixed.next, 2);
  EXPECT_TRUE(values.quiet);
  EXPECT_EQ(values.name, "N");
  EXPECT_EQ(values.hosts, (std::vector<std::string>{"h1", "h2"}));

  Values stopped;
  // "n" is the value of --name, so "Method" is the first operand and reading stops there.
  Outcome method = run({"prog", "", 2, true}, {"--name", "n", "Method", "-5", "--quiet"}, &stopped);
  EXPECT_EQ(method.next, 3);  // Method -5 --quiet: the method's own arguments
  EXPECT_FALSE(stopped.quiet);
}

TEST(CommandLine, AProgramsOwnVersionOptionKeepsItsMeaningAndAloneShowsTheVersion) {
  const Program program{"prog", "usage\n", 2};
  // "2" is taken and parsing goes on; "3" is refused by the option itself with usage status 2;
  // without a value getopt_long reports a missing argument, which parse answers with the version
  // line.
  const struct {
    std::vector<std::string> words;
    int exitStatus;
    std::string firstOut, firstErr;
  } kCases[] = {
      {{"--version", "2"}, -1, "", ""},
      {{"--version"}, 0, versionLine("prog"), ""},
      {{"--version", "3"}, 2, "", "prog: --version is 1 or 2, not 3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Values values;
    // Any text that is not empty would do: it makes run() add the "version" option.
    values.protocol = "unset";
    Outcome outcome = run(program, c.words, &values);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(firstLine(outcome.out), c.firstOut);
    EXPECT_EQ(firstLine(outcome.err), c.firstErr);
  }
}

}  // namespace
}  // namespace hq::cli
