// The host options read one at a time, as srvhatch and the programs that host the Server Hatcher
// like it read them: how many words each takes, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/log_level.h"
#include "platform/host/command_line.h"

namespace hq {
namespace {

int parseOne(std::vector<std::string> words, HostOptions* options) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return parseHostOption("test", static_cast<int>(argv.size()), argv.data(), 0, options);
}

TEST(HostOptions, EachOptionTakesItsWordsAndOthersAreNotTheHosts) {
  const struct {
    std::vector<std::string> words;
    int used;
  } cases[] = {
      {{"--allow-root-launch", "x"}, 1},
      {{"--ldif", "h.ldif"}, 2},
      {{"--log-level", "debug"}, 2},
      {{"--events"}, 0},    // another program's option
      {{"Refresh"}, 0},     // not an option at all
      {{"--ldif"}, -1},     // no value
      {{"--ldif", ""}, -1},
      {{"--log-level", "loud"}, -1},
  };
  for (const auto& each : cases) {
    HostOptions options;
    EXPECT_EQ(parseOne(each.words, &options), each.used) << each.words[0];
  }
  HostOptions options;
  ASSERT_EQ(parseOne({"--ldif", "h.ldif"}, &options), 2);
  EXPECT_EQ(options.ldif, "h.ldif");
  EXPECT_TRUE(options.ldifGiven);
  ASSERT_EQ(parseOne({"--log-level", "WARN"}, &options), 2);
  EXPECT_EQ(options.logLevel, static_cast<uint32_t>(LOG_WARN));
}

// Several hatchers on one machine: each names itself, and a name is one name in any case.
TEST(HostOptions, HostNamesAccumulatePrimaryFirstAndMustBeHostNames) {
  HostOptions options;
  ASSERT_EQ(parseOne({"--host-name", "peer-a"}, &options), 2);
  ASSERT_EQ(parseOne({"--host-name", "peer-a.example"}, &options), 2);
  EXPECT_EQ(options.hostNames, (std::vector<std::string>{"peer-a", "peer-a.example"}));
  EXPECT_TRUE(hostOptionsConsistent("test", options));
  const std::vector<std::string> refused[] = {{"peer-a", "PEER-A"}, {"peer a"}, {"peer/a"}, {std::string(256, 'a')}};
  for (const auto& names : refused) {
    HostOptions bad;
    bad.hostNames = names;
    EXPECT_FALSE(hostOptionsConsistent("test", bad)) << names.back();
  }
  EXPECT_EQ(parseOne({"--host-name"}, &options), -1);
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
    ASSERT_EQ(parseOne({"--call-memory-limit", each.text}, &options), 2);
    EXPECT_EQ(options.callMemoryLimit, each.text);
    EXPECT_EQ(hostOptionsConsistent("test", options), each.taken) << each.text;
  }
}

}  // namespace
}  // namespace hq
