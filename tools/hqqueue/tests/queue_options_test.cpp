/*
 * Checks the parsing of hqqueue's command line and the message text that follows from it. The
 * local parse() runs parseOptions through a test helper and packs the outcome, the options and the
 * reason for a refusal into one Parsed. The tests cover a put with each of its options, the
 * defaults, and a table of command lines that must be refused with an exact message.
 */
#include "tools/hqqueue/queue_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/testsupport/command_line_run.h"

namespace hqqueue {
namespace {

struct Parsed {
  bool ok;
  Options options;
  std::string error;
};

Parsed parse(std::initializer_list<const char*> arguments) {
  // Value initialization still applies the defaults declared in Options, which the test of the
  // defaults relies on.
  Parsed parsed{};
  hq::testing::CommandLineRun run = hq::testing::runCommandLine(
      "hqqueue", {arguments.begin(), arguments.end()},
      [&parsed](int argc, char** argv) { return parseOptions(argc, argv, &parsed.options); });
  // Only -1 means that the program would go on; a status of 0, as after --help, counts as not ok
  // here.
  parsed.ok = run.status == -1;
  parsed.error = run.reason;
  return parsed;
}

TEST(QueueOptions, PutTakesTheDescriptorOfItsMessages) {
  // Type and priority are at or next to their upper bounds, and the options follow the operands.
  Parsed parsed = parse({"put", "HQTEST", "WORK.IN", "--count", "25", "--type", "999999998",
                         "--priority", "9", "--expiry", "310", "--body", "stop"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.action, Action::Put);
  EXPECT_EQ(parsed.options.queueManager, "HQTEST");
  EXPECT_EQ(parsed.options.queue, "WORK.IN");
  EXPECT_EQ(parsed.options.count, 25u);
  EXPECT_EQ(parsed.options.type, 999999998);
  EXPECT_EQ(parsed.options.priority, 9);
  EXPECT_EQ(parsed.options.expiry, 310);
  // A given body is used unchanged, whatever the index.
  EXPECT_EQ(messageBody(parsed.options, 3), "stop");
}

TEST(QueueOptions, DefaultsAreOneNumberedDatagramWithoutExpiry) {
  Parsed parsed = parse({"put", "HQTEST", "WORK.IN"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.count, 1u);
  EXPECT_EQ(parsed.options.type, 8);
  EXPECT_EQ(parsed.options.priority, 0);
  EXPECT_EQ(parsed.options.expiry, -1);
  // The index starts at 0 while the numbers in the text start at 1.
  EXPECT_EQ(messageBody(parsed.options, 0), "work message 1");
  EXPECT_EQ(messageBody(parsed.options, 24), "work message 25");
  Parsed depth = parse({"depth", "HQTEST", "WORK.IN"});
  ASSERT_TRUE(depth.ok) << depth.error;
  EXPECT_EQ(depth.options.action, Action::Depth);
}

TEST(QueueOptions, UnusableArgumentsSayWhy) {
  struct Case {
    // An initializer_list does not own its elements. It works here because the table is
    // initialized in place, which keeps the backing arrays alive as long as the table itself.
    std::initializer_list<const char*> arguments;
    const char* error;
  };
  // Most rows break a single rule, so the expected text shows which check answered. The long queue
  // name has 49 bytes, one more than allowed, and the counts 0 and -5 lie just outside or well
  // below the range. The --count without a value and the unknown --persist are refused by the
  // command-line library.
  const Case cases[] = {
      {{"--count", "2", "put", "HQTEST"}, "an action, a queue manager and a queue are needed"},
      {{"get", "HQTEST", "Q"}, "unknown action \"get\" (put or depth)"},
      {{"put", "", "Q"}, "the queue manager is 1 to 48 bytes"},
      {{"put", "HQTEST", "0123456789012345678901234567890123456789012345678"},
       "the queue is 1 to 48 bytes"},
      {{"depth", "HQTEST", "Q", "--count", "2"}, "depth takes no option \"--count\""},
      {{"put", "HQTEST", "Q", "--count"}, "--count needs a value"},
      {{"put", "HQTEST", "Q", "--count", "0"}, "--count takes a number from 1 to 100000, not \"0\""},
      {{"put", "HQTEST", "Q", "--count", "-5"},
       "--count takes a number from 1 to 100000, not \"-5\""},
      {{"put", "HQTEST", "Q", "--count", "2x"},
       "--count takes a number from 1 to 100000, not \"2x\""},
      {{"put", "HQTEST", "Q", "--priority", "10"},
       "--priority takes a number from 0 to 9, not \"10\""},
      {{"put", "HQTEST", "Q", "--expiry", "0"},
       "--expiry takes a number from 1 to 999999999, not \"0\""},
      {{"put", "HQTEST", "Q", "--body", ""}, "--body takes a text of at least one byte"},
      {{"put", "HQTEST", "Q", "--persist", "1"}, "unknown option --persist"},
      {{"put", "HQTEST", "Q", "extra"}, "unexpected argument \"extra\""},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.arguments);
    // The expected message is printed on failure because it identifies the row.
    EXPECT_FALSE(parsed.ok) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace hqqueue
