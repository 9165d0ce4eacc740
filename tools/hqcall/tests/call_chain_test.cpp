/*
 * Table-driven checks of planCalls, which turns METHOD ARG... with its --then parts into a list of
 * call steps, or refuses the line with a reason. Planning starts at the server hatcher class, and
 * each --then moves on to the class of the interface that the method before it returns. A case
 * therefore gives either the expected steps or a piece of the refusal. Nothing is called over a
 * connection here; only the plan is compared.
 */
#include "tools/hqcall/call_chain.h"

#include <gtest/gtest.h>

#include "hatcher/class/server_hatcher_desc.h"
#include "hq/cluster_class_desc.h"
#include "hq/rux_runtime_classes.h"

namespace hqcall {
namespace {

using hq::RuxClassDesc;

constexpr char kIdText[] = "B39DCEFF-C82C-44FD-B426-2CF8937498D8";
constexpr char kMember[] = "0B5E4D0C-1F2A-4B3C-8D4E-5F6A7B8C9D0E";

// Takes its own copy, so the words of the case table stay whole for the trace and for words[0].
// The list must hold at least one word, because erasing begin() of an empty vector is undefined.
std::vector<std::string> wordsAfter(std::vector<std::string> words) {
  words.erase(words.begin());
  return words;
}

// Each call of a command line with the class it goes to and its number of values (inputs and
// the outputs declared); or why the command line is refused.
TEST(HqcallChain, ThenCallsTheReturnedInterfaceOnlyAfterTheMethodsInputs) {
  struct Step {
    const RuxClassDesc* cls;
    const char* method;
    // Counts more than the words typed: UseCategory with "Counters" and "" has two inputs, and the
    // interface it returns is a third value, so 3 is expected. PauseServer has neither inputs nor
    // outputs and gives 0.
    size_t values;
  };
  struct Case {
    std::vector<std::string> words;  // METHOD ARG...
    std::vector<Step> steps;
    // When this is set, the steps of the case stay empty and are not compared.
    const char* error;               // part of the refusal; null: planned
  } cases[] = {
      {{"ListClusters"}, {{&hq::kServerHatcherClass, "ListClusters", 1}}, nullptr},
      {{"UseCategory", "Counters", "", "--then", "GetItems", "value"},
       {{&hq::kServerHatcherClass, "UseCategory", 3}, {&hq::kFilteredListClass, "GetItems", 3}},
       nullptr},
      {{"GetRuxServerAppenderView", "", "--then", "GetRecords"},
       {{&hq::kServerHatcherClass, "GetRuxServerAppenderView", 2},
        {&hq::kAppenderViewClass, "GetRecords", 4}},
       nullptr},
      // Before METHOD's inputs are complete --then is an argument like any other.
      {{"UseCategory", "--then", "x"}, {{&hq::kServerHatcherClass, "UseCategory", 3}}, nullptr},
      {{"UseCategory", "Counters", "--then", "GetNames"}, {}, "UseCategory takes 2"},
      {{"UseCategory", "Counters", "", "--then"}, {}, "--then needs a METHOD"},
      {{"UseCategory", "Counters", "", "--then", "Refresh"}, {}, "Refresh"},
      {{"UseCategory", "Counters", "", "--then", "GetNames", "--then", "GetNames"},
       {},
       "GetNames returns no interface of a known class"},
      {{"ListClusters", "--then", "GetNames"}, {}, "ListClusters returns no interface"},
      {{"GetPersistentServerAdmin", "x", "--then", "GetNames"},
       {},
       "GetPersistentServerAdmin returns no interface"},
      {{"GetSpawnedServer", kIdText, "--then", "GetNames"}, {}, "GetNames"},
      {{"UseCategory", "Counters", "", "--then", "GetItems"}, {}, "GetItems takes 1"},
      // A cluster object, the member it wraps, and that member's information.
      {{"GetClusterInstance", "Cluster One", "--then", "GetClusterServersState"},
       {{&hq::kServerHatcherClass, "GetClusterInstance", 2},
        {&hq::kClusterInstanceClass, "GetClusterServersState", 2}},
       nullptr},
      {{"GetClusterInstance", "Cluster One", "--then", "UseClusterServer", kMember, "--then",
        "PauseServer"},
       {{&hq::kServerHatcherClass, "GetClusterInstance", 2},
        {&hq::kClusterInstanceClass, "UseClusterServer", 2},
        {&hq::kClusterServerClass, "PauseServer", 0}},
       nullptr},
      {{"GetClusterInstance", "Cluster One", "--then", "UseClusterServer", kMember, "--then",
        "UseCategory", "Information", "Rux", "--then", "GetAttribute", "Rux.ServerState", "value"},
       {{&hq::kServerHatcherClass, "GetClusterInstance", 2},
        {&hq::kClusterInstanceClass, "UseClusterServer", 2},
        {&hq::kClusterServerClass, "UseCategory", 3},
        {&hq::kFilteredListClass, "GetAttribute", 3}},
       nullptr},
      {{"GetClusterInstance", "Cluster One", "--then", "UseClusterSession", kMember, kIdText,
        "--then", "EndSession"},
       {{&hq::kServerHatcherClass, "GetClusterInstance", 2},
        {&hq::kClusterInstanceClass, "UseClusterSession", 3},
        {&hq::kClusterSessionClass, "EndSession", 0}},
       nullptr},
      {{"GetClusterInstance", "Cluster One", "--then", "StopCluster", "--then", "PauseServer"},
       {},
       "StopCluster returns no interface"},
      {{"GetClusterInstance", "Cluster One", "--then", "UseClusterServer", "not a UUID"},
       {},
       "argument 1 (serverID"},
  };
  // All cases run in one test, so the whole command line is put in the trace to tell which one
  // failed. An empty argument shows there as two blanks in a row.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE(line);
    std::vector<CallStep> steps;
    std::string error;
    // The first word is the method and the rest are passed on unsplit, --then included, since
    // finding where a call ends needs the input count of its method.
    bool planned = planCalls(hq::kServerHatcherClass, c.words[0], wordsAfter(c.words), "",
                             &steps, &error);
    // Only a part of the refusal is looked for, so the wording around it may change without
    // breaking the case. What planCalls leaves in steps after a refusal is not checked.
    if (c.error) {
      EXPECT_FALSE(planned);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(planned) << error;
    // The sizes must agree before the loop, which indexes c.steps by the planned steps and would
    // otherwise read past its end. A failed ASSERT leaves the whole test, so later cases are then
    // not run.
    ASSERT_EQ(steps.size(), c.steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      // Classes are compared by address, so a step must point at the very descriptor object named
      // in the table, not at an equal copy.
      EXPECT_EQ(steps[i].method.cls, c.steps[i].cls);
      EXPECT_EQ(steps[i].method.method().traceName, c.steps[i].method);
      EXPECT_EQ(steps[i].args.size(), c.steps[i].values);
    }
  }
}

}  // namespace
}  // namespace hqcall
