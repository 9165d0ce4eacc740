/*
 * Checks how hqcall reads its command line: which combinations of options are taken, which are
 * refused and with what words, and where the options end and the arguments of METHOD begin. Each
 * line goes through parse, which runs parseOptions inside a captured command-line run and hands
 * back the filled options or the reason. A last test pins the bytes of the bridge request that
 * names no server.
 */
#include "tools/hqcall/call_options.h"

#include <gtest/gtest.h>

#include "runtime/testsupport/command_line_run.h"
#include "tools/hqcall/call_endpoint.h"

namespace hqcall {
namespace {

// True when the program goes on with the options; else *error is the reason said.
bool parse(std::vector<std::string> words, Options* options, std::string* error) {
  // The same usage text and program name go to parseOptions as the run is started with, so a
  // refusal is produced by the real parsing code rather than by a copy in the test.
  const hq::cli::Program program{"hqcall", kUsage, 2, true};
  hq::testing::CommandLineRun run = hq::testing::runCommandLine(
      "hqcall", std::move(words),
      [&](int argc, char** argv) { return parseOptions(program, argc, argv, options); });
  *error = run.reason;
  // A status of -1 stands for no exit asked for; any other status means the program would have
  // ended here, and the line counts as not taken. The reason is stored in both cases, so a caller
  // can print it when the outcome is a surprise.
  return run.status == -1;
}

// The pairs of options are tried from both sides: an option without its partner, options that
// exclude each other, and the login rules, where a socket needs no user but TCP does. A line that
// breaks several rules also fixes which one is reported: --host and --port with a user but no TLS
// gets the password message.
TEST(HqcallOptions, CommandLinesAreTakenOrRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> words;
    const char* error;  // null: taken
  } cases[] = {
      {{"--socket", "/s", "Refresh"}, nullptr},
      {{"--socket", "/s", "--interface", "HatcherAdministration_1_1", "Refresh"}, nullptr},
      {{"--host", "h", "--port", "1", "--tls", "--ca", "c", "--user", "u", "--password-file",
        "p", "StopServer"},
       nullptr},
      {{"--list"}, nullptr},
      {{"--list", "--interface", "ServerLog"}, nullptr},
      {{"--socket", "/s"}, "METHOD is required"},
      {{"Refresh"}, "--socket or --host and --port is required"},
      {{"--socket", "/s", "--host", "h", "--port", "1", "Refresh"},
       "--socket and --host/--port exclude each other"},
      {{"--host", "h", "Refresh"}, "--host and --port go together"},
      {{"--host", "h", "--port", "1", "--tls", "Refresh"}, "--tls and --ca go together"},
      {{"--socket", "/s", "--tls", "--ca", "c", "Refresh"}, "--tls is for --host and --port"},
      {{"--socket", "/s", "--user", "u", "Refresh"}, "--user and --password-file go together"},
      {{"--socket", "/s", "--user", "u", "--password-file", "p", "Refresh"},
       "a password is sent only over TLS: --user needs --host, --port and --tls"},
      {{"--host", "h", "--port", "1", "--user", "u", "--password-file", "p", "Refresh"},
       "a password is sent only over TLS: --user needs --host, --port and --tls"},
      {{"--host", "h", "--port", "1", "--tls", "--ca", "c", "Refresh"},
       "over TCP the caller logs in: give --user and --password-file"},
      {{"--socket"}, "--socket needs a value"},
      {{"--password", "x", "Refresh"}, "unknown option --password"},
      {{"--list", "Refresh"}, "--list takes no METHOD"},
      {{"--socket", "/s", "--events"}, nullptr},
      {{"--host", "h", "--port", "1", "--tls", "--ca", "c", "--user", "u", "--password-file",
        "p", "--events"},
       nullptr},
      {{"--events"}, "--socket or --host and --port is required"},
      {{"--host", "h", "--port", "1", "--events"},
       "over TCP the caller logs in: give --user and --password-file"},
      {{"--socket", "/s", "--events", "Refresh"}, "--events takes no METHOD"},
      {{"--list", "--events"}, "--list and --events exclude each other"},
      {{"--socket", "/s", "--interface", "LogEvents", "--events"},
       "--interface is for METHOD and --list, not --events"},
  };
  for (const Case& c : cases) {
    // back() is undefined on an empty vector, so a case without words gets an empty trace.
    SCOPED_TRACE(c.words.empty() ? "" : c.words.back());
    // Options and reason are new for each case, so nothing set by an earlier line can make a later
    // one pass.
    Options options;
    std::string error;
    EXPECT_EQ(parse(c.words, &options, &error), c.error == nullptr) << error;
    if (c.error) {
      // The whole message must match, not a part of it, so a change of wording in parseOptions
      // needs the same change in the table.
      EXPECT_EQ(error, c.error);
    }
  }
}

// Option reading stops at METHOD: the --list after KillSpawnedServer becomes its first argument
// and the list option stays off, and -1 is not taken for an option either. A bare -- ends the
// options early, which is how a method whose name starts with dashes can be given.
TEST(HqcallOptions, WhatFollowsTheMethodIsItsArguments) {
  Options options;
  std::string error;
  ASSERT_TRUE(parse({"--socket", "/s", "KillSpawnedServer", "--list", "-1"}, &options, &error));
  EXPECT_EQ(options.method, "KillSpawnedServer");
  EXPECT_EQ(options.args, (std::vector<std::string>{"--list", "-1"}));
  EXPECT_FALSE(options.list);
  // This parse writes into the options the first one filled, so a check of args here would depend
  // on whether parseOptions clears them.
  ASSERT_TRUE(parse({"--socket", "/s", "--", "--odd"}, &options, &error));
  EXPECT_EQ(options.method, "--odd");
}

TEST(HqcallOptions, TheBridgeRequestNamesNoServer) {
  // Version 2.0, the little-endian flag, and a body length of 0.
  EXPECT_EQ(bridgeRequestNamingNoServer(),
            (std::vector<uint8_t>{0xB7, 'H', 'Q', 'B', 2, 0, 1, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace hqcall
