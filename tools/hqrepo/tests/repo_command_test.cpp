/*
 * Checks how the import and export command lines are parsed, and the exact reason given for a
 * wrong one. The parse helper runs parseRepoCommand on an argument list and turns its exit status
 * into a yes or no, with the reason as text.
 */
#include "tools/hqrepo/repo_command.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/testsupport/command_line_run.h"

namespace hq::repo {
namespace {

// True when the program goes on with the command; else *error is the reason said.
bool parse(std::vector<const char*> args, RepoCommand* command, std::string* error) {
  // The program name is passed separately, so args hold just what a user types after it.
  hq::testing::CommandLineRun run = hq::testing::runCommandLine(
      "hqrepo", {args.begin(), args.end()},
      [command](int argc, char** argv) { return parseRepoCommand(argc, argv, command); });
  *error = run.reason;
  // A status of -1 means no exit is wanted; another value would be the program's exit status.
  return run.status == -1;
}

// Options may stand before or after the input file. The second parse reuses the same command, so
// it must overwrite the kind, input and output left by the first.
TEST(RepoCommand, TheTwoForms) {
  RepoCommand command;
  std::string error;
  ASSERT_TRUE(parse({"import", "in.ldif", "-n", "Sample", "-o", "out.xml"}, &command, &error)) << error;
  EXPECT_EQ(command.kind, RepoCommand::kImport);
  EXPECT_EQ(command.input, "in.ldif");
  EXPECT_EQ(command.name, "Sample");
  EXPECT_EQ(command.output, "out.xml");
  ASSERT_TRUE(parse({"export", "--output", "out.ldif", "in.xml"}, &command, &error)) << error;
  EXPECT_EQ(command.kind, RepoCommand::kExport);
  EXPECT_EQ(command.input, "in.xml");
  EXPECT_EQ(command.output, "out.ldif");
}

// The reasons are compared word for word, so rewording a message means changing it here too. An
// empty value counts as no value: -n "" gives the same complaint as an -n with nothing after it.
TEST(RepoCommand, UsageErrorsSayWhat) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{}, "a command is needed: import or export"},
      {{"convert", "x"}, "unknown command \"convert\""},
      {{"import", "-n", "S", "-o", "out"}, "the LDIF file to import is missing"},
      {{"import", "in", "-o", "out"}, "-n NAME is missing"},
      {{"import", "in", "-n", "S"}, "-o FILE is missing"},
      {{"import", "in", "-n", "S", "-o"}, "-o needs a value"},
      {{"import", "in", "-n", "", "-o", "x"}, "-n needs a value"},
      {{"import", "in", "-n", "S", "-n", "T", "-o", "x"}, "-n is given twice"},
      {{"import", "in", "other", "-n", "S", "-o", "x"}, "unexpected argument \"other\""},
      {{"export", "in", "-n", "S", "-o", "x"}, "export takes no -n"},
      {{"export", "-o", "x"}, "the repository file is missing"},
  };
  // A fresh command for each case keeps a name or path from an earlier one from hiding a missing
  // argument.
  for (const Case& c : cases) {
    RepoCommand command;
    std::string error;
    EXPECT_FALSE(parse(c.args, &command, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace hq::repo
