/*
 * Runs parseOptions on whole command lines through the shared test runner and checks both results
 * a caller depends on: whether the program goes on, and the reason given when it does not. One
 * test walks a table of accepted and refused lines; the other follows values into Options and
 * checks two defaults. Both go through the local parse helper, which turns the status into a yes
 * or no.
 */
#include "tools/hqconnect/connect_options.h"

#include <gtest/gtest.h>

#include "runtime/testsupport/command_line_run.h"

namespace hqconnect {
namespace {

// True when the line is taken and the program goes on; else *error is the reason said.
bool parse(std::vector<std::string> words, Options* options, std::string* error) {
  hq::testing::CommandLineRun run = hq::testing::runCommandLine(
      "hqconnect", std::move(words), [options](int argc, char** argv) { return parseOptions(argc, argv, options); });
  *error = run.reason;
  // -1 is the only status that means go on; even a status of 0 counts as not taken here.
  return run.status == -1;
}

TEST(HqconnectOptions, CommandLinesAreTakenOrRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> words;
    const char* error;  // null: taken
  } cases[] = {
      {{"--host", "h", "--port", "1"}, nullptr},
      {{"--host", "h", "--port", "1", "--server", "workspace1", "--version", "1"}, nullptr},
      {{"--host", "h", "--port", "1", "--tls", "--ca", "c", "--user", "u", "--password-file",
        "p", "--version", "2"},
       nullptr},
      {{"--server", "s"}, "--host and --port are required"},
      {{"--host", "h"}, "--host and --port are required"},
      {{"--host", "h", "--port", "1", "--tls"}, "--tls and --ca go together"},
      {{"--host", "h", "--port", "1", "--ca", "c"}, "--tls and --ca go together"},
      {{"--host", "h", "--port", "1", "--user", "u"}, "--user and --password-file go together"},
      {{"--host", "h", "--port", "1", "--user", "u", "--password-file", "p"},
       "a password is sent only over TLS: --user needs --tls"},
      {{"--host", "h", "--port", "1", "--version", "3"}, "--version is 1 or 2, not 3"},
      {{"--host", "h", "--port"}, "--port needs a value"},
      {{"--host", "h", "--port", "1", "--bogus"}, "unknown option --bogus"},
      {{"--host", "h", "--port", "1", "extra"}, "unexpected argument extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Fresh for each case: a caFile left from an earlier line would make a later one without --tls
    // fail its check.
    Options options;
    std::string error;
    bool taken = parse(c.words, &options, &error);
    EXPECT_EQ(taken, c.error == nullptr) << c.words.size() << " words: " << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

// The options come in another order than in the usage text, with --version first: position must
// not matter.
TEST(HqconnectOptions, ValuesLandInTheirFields) {
  Options options;
  std::string error;
  ASSERT_TRUE(parse({"--version", "1", "--server", "s", "--host", "h", "--port", "p", "--tls",
                     "--ca", "c", "--user", "u", "--password-file", "f"},
                    &options, &error))
      << error;
  EXPECT_EQ(options.host, "h");
  EXPECT_EQ(options.port, "p");
  EXPECT_EQ(options.server, "s");
  EXPECT_EQ(options.user, "u");
  EXPECT_EQ(options.passwordFile, "f");
  EXPECT_TRUE(options.tls);
  EXPECT_EQ(options.caFile, "c");
  EXPECT_EQ(options.version, 1);
  // A new object, so version 2 and no TLS come from the member initialisers and not from the first
  // parse.
  Options defaults;
  ASSERT_TRUE(parse({"--host", "h", "--port", "1"}, &defaults, &error));
  EXPECT_EQ(defaults.version, 2);
  EXPECT_FALSE(defaults.tls);
}

}  // namespace
}  // namespace hqconnect
