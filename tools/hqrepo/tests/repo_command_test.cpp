#include "tools/hqrepo/repo_command.h"

#include <gtest/gtest.h>

#include <vector>

namespace hq::repo {
namespace {

bool parse(std::vector<const char*> args, RepoCommand* command, std::string* error) {
  args.insert(args.begin(), "hqrepo");
  return parseRepoCommand(int(args.size()), args.data(), command, error);
}

TEST(RepoCommand, TheTwoFormsAndHelp) {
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
  for (const char* help : {"-h", "--help"}) {
    ASSERT_TRUE(parse({"import", help}, &command, &error));
    EXPECT_EQ(command.kind, RepoCommand::kHelp);
  }
}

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
      {{"export", "in", "-n", "S", "-o", "x"}, "unexpected argument \"-n\""},
      {{"export", "-o", "x"}, "the repository file is missing"},
  };
  for (const Case& c : cases) {
    RepoCommand command;
    std::string error;
    EXPECT_FALSE(parse(c.args, &command, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace hq::repo
