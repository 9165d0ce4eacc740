/*
 * Runs parseCommand over tables of accepted and refused command lines, then checks separately that
 * the values of join's options reach their fields.
 */
#include "tools/hqlbpeer/probe_command.h"

#include <gtest/gtest.h>

namespace hqlbpeer {
namespace {

using Args = std::vector<std::string>;

TEST(HqlbpeerCommand, CommandsAndTheirArguments) {
  struct Case {
    const char* name;
    Args args;
    CommandKind kind;
    uint32_t version;
    // What the parsed Command should hold; for commands other than join, version 2 is just the
    // untouched default.
    const char* cluster;
  } accepted[] = {
      {"server-changed", {"m.xml"}, CommandKind::kServerChanged, 2, ""},
      {"id", {}, CommandKind::kId, 2, ""},
      {"peers", {"Cluster One"}, CommandKind::kPeers, 2, "Cluster One"},
      {"join", {"0"}, CommandKind::kJoin, 0, ""},
      {"join", {"0", "--hold", "5"}, CommandKind::kJoin, 0, ""},
      {"join", {"1", "A5LS0001.AW000001"}, CommandKind::kJoin, 1, "A5LS0001.AW000001"},
      {"join", {"2", "C", "--name", "P_@m", "--answer", "0x80bfd100"}, CommandKind::kJoin, 2,
       "C"},
  };
  for (const Case& c : accepted) {
    // A new Command for each case, so that no value is carried over from the one before.
    Command command;
    std::string error;
    // ASSERT ends the test here, since the fields mean nothing after a failed parse; the refused
    // cases use EXPECT and all get run.
    ASSERT_TRUE(parseCommand(c.name, c.args, &command, &error)) << c.name << ": " << error;
    EXPECT_EQ(command.kind, c.kind) << c.name;
    EXPECT_EQ(command.version, c.version) << c.name;
    EXPECT_EQ(command.cluster, c.cluster) << c.name;
  }
  // Each line breaks one rule, such as "--hold" where the cluster belongs, an option without its
  // value, a signed number or one wider than 32 bits. The wording of the error is left open.
  struct Refused {
    const char* name;
    Args args;
  } refused[] = {
      {"server-changed", {}},
      {"id", {"x"}},
      {"join", {"1"}},  // versions 1 and 2 name the cluster
      {"join", {"2", "--hold", "3"}},
      {"join", {"3", "C"}},
      {"join", {"2", "C", "--hold"}},
      {"join", {"2", "C", "--hold", "-1"}},
      {"join", {"2", "C", "--answer", "0x1ffffffff"}},
      {"join", {"2", "C", "--other", "1"}},
      {"launch", {}},
  };
  for (const Refused& c : refused) {
    Command command;
    std::string error;
    EXPECT_FALSE(parseCommand(c.name, c.args, &command, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// The status is hexadecimal with its high bit set and the hold time is decimal, so both bases and
// the upper half of the unsigned range are covered.
TEST(HqlbpeerCommand, JoinOptionsAreKept) {
  Command command;
  std::string error;
  ASSERT_TRUE(parseCommand("join", {"2", "C", "--name", "A5HT0005.AZ000005_@peer-5", "--answer",
                                    "0x80bfd100", "--hold", "30"},
                           &command, &error))
      << error;
  EXPECT_EQ(command.peerName, "A5HT0005.AZ000005_@peer-5");
  EXPECT_EQ(command.answer, 0x80bfd100u);
  EXPECT_EQ(command.holdSeconds, 30u);
}

}  // namespace
}  // namespace hqlbpeer
