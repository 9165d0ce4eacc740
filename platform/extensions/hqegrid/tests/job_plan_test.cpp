// What reaches sbatch: the job's argv after the fixed script, its environment (the allow-list,
// the account, the description's pairs; secrets there and never on a command line), the node
// choice, and what is refused before anything runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "platform/extensions/hqegrid/job_plan.h"

namespace hq {
namespace {

// Matches a whole item, so an environment entry is found only with its exact value, unlike the
// substring search below.
bool has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Finds the text anywhere inside an item. That suits the negative checks: a secret embedded in a
// longer argument, or an option with some value after it, is still caught.
bool mentions(const std::vector<std::string>& items, const std::string& text) {
  return std::any_of(items.begin(), items.end(),
                     [&](const std::string& item) { return item.find(text) != std::string::npos; });
}

// A job description that only borrows its texts: desc and pairs hold pointers into the strings
// beside them. A copied fixture would still point into the one it was copied from, so each test
// builds its own.
struct JobFixture {
  std::u16string name = u"alice_Orders Server_6f1c", command = u"\"/opt/my server/bin\" -x",
                 arguments = u"-a \"b c\" \"\"", hosts = u"node1";
  std::vector<GridEnvPair> pairs;
  GridJobDesc desc;
  const std::u16string secretName = u"METAPASS", secretValue = u"s3cret-0ne-time";

  JobFixture() {
    pairs.push_back({secretName.data(), secretName.size(), secretValue.data(), secretValue.size()});
    refresh();
  }
  // Must run again after a string or the pair list changes, because assigning can move the buffer
  // or alter the length that desc recorded.
  void refresh() {
    desc.jobName = name.data();
    desc.jobNameLength = name.size();
    desc.command = command.data();
    desc.commandLength = command.size();
    desc.arguments = arguments.data();
    desc.argumentsLength = arguments.size();
    desc.hostList = hosts.data();
    desc.hostListLength = hosts.size();
    desc.environment = pairs.data();
    desc.environmentCount = pairs.size();
  }
};

TEST(JobPlan, ArgvEnvironmentAndSbatchOptions) {
  // Set before the plan is built, since the plan takes its environment from this process: one
  // variable that must be left out and one that must come through.
  setenv("HQ_SRVHATCH_ONLY", "not for jobs", 1);
  setenv("SLURM_CONF", "/tmp/cluster/slurm.conf", 1);
  JobFixture job;
  const gid_t groups[] = {65534};
  LaunchIdentity nobody{65534, 65534, groups, 1, "nobody", "/nonexistent", "/usr/sbin/nologin"};
  SubmitPlan plan;
  ASSERT_EQ(buildSubmitPlan(job.desc, &nobody, &plan), nullptr);
  // Command and arguments are split by the same quoting rules and joined into one list. Quotes
  // keep "/opt/my server/bin" and "b c" whole, and the closing pair of quotes yields an empty word
  // that must not be lost.
  EXPECT_EQ(plan.words, (std::vector<std::string>{"/opt/my server/bin", "-x", "-a", "b c", ""}));
  EXPECT_EQ(plan.hosts, std::vector<std::string>{"node1"});
  EXPECT_TRUE(has(plan.environment, "METAPASS=s3cret-0ne-time"));
  EXPECT_TRUE(has(plan.environment, "HOME=/nonexistent"));
  EXPECT_TRUE(has(plan.environment, "USER=nobody"));
  EXPECT_TRUE(has(plan.environment, "SLURM_CONF=/tmp/cluster/slurm.conf"));
  EXPECT_TRUE(mentions(plan.environment, "PATH="));
  EXPECT_FALSE(mentions(plan.environment, "HQ_SRVHATCH_ONLY"));

  JobSessionParams session{"batch", "orders"};
  std::vector<std::string> argv =
      submitArguments(session, plan, "--nodelist=node1", &nobody, "/tmp/hqegrid-x/job");
  // The order matters: sbatch reads its own options up to the script path and hands everything
  // after it to the script. The job's -x and -a therefore have to follow /tmp/hqegrid-x/job, or
  // sbatch would take them as its own.
  std::vector<std::string> expected = {
      "sbatch", "--parsable", "--nodes=1", "--ntasks=1", "--output=/dev/null", "--error=/dev/null",
      "--export=ALL", "--job-name=alice_Orders Server_6f1c", "--partition=batch", "--account=orders",
      "--uid=65534", "--gid=65534", "--nodelist=node1", "/tmp/hqegrid-x/job", "/opt/my server/bin",
      "-x", "-a", "b c", ""};
  EXPECT_EQ(argv, expected);
  // Command lines can be read by other users of a machine, so the secret travels in the
  // environment, which --export=ALL passes on to the job.
  EXPECT_FALSE(mentions(argv, "s3cret"));

  // The hatcher's own identity: no --uid; no partition or account: the cluster's defaults.
  argv = submitArguments({}, plan, "", nullptr, "/s");
  EXPECT_FALSE(mentions(argv, "--uid"));
  EXPECT_FALSE(mentions(argv, "--partition"));
  EXPECT_FALSE(mentions(argv, "--account"));
  // The environment belongs to the whole process, so the variables are removed before other tests
  // run.
  unsetenv("HQ_SRVHATCH_ONLY");
  unsetenv("SLURM_CONF");
}

// Each case spoils one part of an otherwise usable description, so the refusal can be put down to
// that part.
TEST(JobPlan, RefusedBeforeAnythingRuns) {
  const struct {
    const char16_t* command;
    const char16_t* arguments;
    const char16_t* pairName;
  } kCases[] = {
      {u"server", u"-a \"open", u"X"},   // unclosed quote in the arguments
      {u"\"server", u"", u"X"},          // and in the command
      {u"", u"", u"X"},                  // no program
      {u"server", u"", u"SLURM_CONF"},   // the workload manager's own variables
      {u"server", u"", u"SBATCH_EXPORT"},
      {u"server", u"", u"A=B"},          // not a name
      {u"server", u"", u""},
  };
  for (const auto& c : kCases) {
    JobFixture job;
    job.command = c.command;
    job.arguments = c.arguments;
    // The name points at a string literal, which outlives the plan; only its length is taken from
    // a temporary string.
    job.pairs[0].name = c.pairName;
    job.pairs[0].nameLength = std::u16string(c.pairName).size();
    job.refresh();
    SubmitPlan plan;
    EXPECT_NE(buildSubmitPlan(job.desc, nullptr, &plan), nullptr)
        << std::string(job.command.begin(), job.command.end());
  }
  JobFixture nul;
  // The explicit length of 3 keeps the NUL inside the text. Built from the literal alone, the
  // string would end at "a" and the case would test nothing.
  nul.arguments = std::u16string(u"a\0b", 3);
  nul.refresh();
  SubmitPlan plan;
  EXPECT_NE(buildSubmitPlan(nul.desc, nullptr, &plan), nullptr);
}

TEST(JobPlan, ArgumentText) {
  const struct {
    const char* text;
    std::vector<std::string> words;
    bool refused;
  } kCases[] = {{"", {}, false},
                {" \t ", {}, false},
                {"\"\" x", {"", "x"}, false},
                {"/NAME \"v a l\" /OTHER 2", {"/NAME", "v a l", "/OTHER", "2"}, false},
                {"\"", {}, true}};
  for (const auto& c : kCases) {
    // The old word shows both outcomes: a refusal leaves the list as it was, while success
    // replaces it, so an empty text gives an empty list and not "untouched".
    std::vector<std::string> words{"untouched"};
    const char* why = splitArgumentText(c.text, &words);
    EXPECT_EQ(why != nullptr, c.refused) << c.text;
    EXPECT_EQ(words, c.refused ? std::vector<std::string>{"untouched"} : c.words) << c.text;
  }
}

TEST(JobPlan, NodeChoice) {
  using Names = std::vector<std::string>;
  // With no node listing, a single host is named directly. With one, the listed nodes that were
  // not asked for are excluded: a and b out of a to d gives --exclude=c,d. An unlisted host such
  // as x is passed over while another remains; when none of the hosts is listed, the choice is
  // impossible.
  const struct {
    Names hosts, nodes;
    bool possible;
    const char* option;
  } kCases[] = {{{}, {}, true, ""},
                {{"a"}, {}, true, "--nodelist=a"},
                {{"a", "b"}, {"a", "b", "c", "d"}, true, "--exclude=c,d"},
                {{"a", "b"}, {"b", "a"}, true, ""},
                {{"a", "x"}, {"a", "b"}, true, "--exclude=b"},
                {{"x", "y"}, {"a", "b"}, false, ""}};
  for (const auto& c : kCases) {
    std::string option = "untouched";
    EXPECT_EQ(nodeChoice(c.hosts, c.nodes, &option), c.possible);
    // The option is checked only for a possible choice; its content after a refusal is left open.
    if (c.possible) {
      EXPECT_EQ(option, c.option);
    }
  }
}

}  // namespace
}  // namespace hq
