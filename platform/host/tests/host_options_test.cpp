// The host options read one at a time, as srvhatch and the programs that host the Server Hatcher
// like it read them: how many words each takes, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/log_level.h"
#include "platform/host/command_line.h"
#include "runtime/testsupport/command_line_run.h"

namespace hq {
namespace {

// The host options read by the shared reader alone: -1 when taken, else the exit status.
int parseOne(std::vector<std::string> words, HostOptions* options, std::string* reason = nullptr) {
  testing::CommandLineRun run = testing::runCommandLine("test", std::move(words), [options](int argc, char** argv) {
    cli::Parsed parsed = cli::parse({"test", "usage"}, hostOptionRows(options), argc, argv);
    return parsed.exitStatus;
  });
  if (reason) *reason = run.reason;
  return run.status;
}

bool consistent(const HostOptions& options) { return hostOptionsError(options).empty(); }

TEST(HostOptions, EachOptionTakesItsValueAndOthersAreRefusedWithTheirReason) {
  const struct {
    std::vector<std::string> words;
    const char* reason;  // null: taken
  } cases[] = {
      {{"--allow-root-launch"}, nullptr},
      {{"--ldif", "h.ldif"}, nullptr},
      {{"--log-level", "debug"}, nullptr},
      {{"--events"}, "unknown option --events"},  // another program's option
      {{"--ldif"}, "--ldif needs a value"},
      {{"--ldif", ""}, "--ldif needs a value"},
      {{"--log-level", "loud"}, "unknown log level loud"},
  };
  for (const auto& each : cases) {
    HostOptions options;
    std::string reason;
    EXPECT_EQ(parseOne(each.words, &options, &reason), each.reason ? 2 : -1) << each.words[0];
    EXPECT_EQ(reason, each.reason ? each.reason : "");
  }
  HostOptions options;
  ASSERT_EQ(parseOne({"--ldif", "h.ldif", "--log-level", "WARN"}, &options), -1);
  EXPECT_EQ(options.ldif, "h.ldif");
  EXPECT_TRUE(options.ldifGiven);
  EXPECT_EQ(options.logLevel, static_cast<uint32_t>(LOG_WARN));
}

// Several hatchers on one machine: each names itself, and a name is one name in any case.
TEST(HostOptions, HostNamesAccumulatePrimaryFirstAndMustBeHostNames) {
  HostOptions options;
  ASSERT_EQ(parseOne({"--host-name", "peer-a", "--host-name", "peer-a.example"}, &options), -1);
  EXPECT_EQ(options.hostNames, (std::vector<std::string>{"peer-a", "peer-a.example"}));
  EXPECT_TRUE(consistent(options));
  const std::vector<std::string> refused[] = {{"peer-a", "PEER-A"}, {"peer a"}, {"peer/a"}, {std::string(256, 'a')}};
  for (const auto& names : refused) {
    HostOptions bad;
    bad.hostNames = names;
    EXPECT_FALSE(consistent(bad)) << names.back();
  }
  EXPECT_EQ(parseOne({"--host-name"}, &options), 2);
}

// The calls' memory is a number of mebibytes: at least one, at most a tebibyte.
TEST(HostOptions, TheCallMemoryLimitIsACountOfMebibytesWithinItsBounds) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {{"1", true}, {"256", true}, {"1048576", true},
               {"0", false}, {"1048577", false}, {"64M", false}, {"-1", false}};
  for (const auto& each : cases) {
    HostOptions options;
    ASSERT_EQ(parseOne({"--call-memory-limit", each.text}, &options), -1);
    EXPECT_EQ(options.callMemoryLimit, each.text);
    EXPECT_EQ(consistent(options), each.taken) << each.text;
  }
}

}  // namespace
}  // namespace hq
