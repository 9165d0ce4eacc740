// What a child is made of, before it exists: argv from the command and the options, the
// environment from the allow-list and the request, the descriptors it gets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/extensions/hqels/child_plan.h"

namespace hq {
namespace {

// Compares whole entries, "NAME=value" included, so a right name with a wrong value does not
// match.
bool has(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// Looks for the name with its "=" at position 0 of an entry, whatever the value: "LANG" matches
// "LANG=C" but not "LANGUAGE=C" or "OLDLANG=C".
bool namesVariable(const std::vector<std::string>& environment, const std::string& name) {
  return std::any_of(environment.begin(), environment.end(),
                     [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
}

class ChildPlanTest : public ::testing::Test {
 protected:
  ChildPlanTest() { request_.command = u"/usr/bin/env -0"; }
  ~ChildPlanTest() override {
    for (int fd : open_) close(fd);
  }
  // Opens a descriptor that really exists, since a plan with a closed one is refused. The fixture
  // closes it in its destructor, also when an ASSERT ends the test early.
  int openDescriptor() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    open_.push_back(fd);
    return fd;
  }

  // Holds bare pointers to the option, environment and descriptor arrays. Each test keeps those
  // arrays in its own scope, so they outlive the call of buildChildPlan.
  ProcessStartRequest request_{};
  ChildPlan plan_;
  std::vector<int> open_;
};

TEST_F(ChildPlanTest, OptionsFollowTheCommandEachValueItsOwnArgument) {
  // The lengths are given apart from the texts, and a null value differs from an empty one:
  // "delayconn" with null adds one argument, "locale" with u"" adds two, the second empty. The two
  // words of the command and the seven arguments from these four options make nine. Quotes and the
  // semicolon in the last value stay as they are, because an option value is not split again.
  const ElsPair options[] = {{u"objectserverparms", 17, u"protocol=bridge spawned spp=8581 cid=12 cel=none", 48},
                             {u"delayconn", 9, nullptr, 0},
                             {u"locale", 6, u"", 0},
                             {u"dnsmatch", 8, u"'a b'; rm -rf /", 15}};
  request_.options = options;
  request_.optionCount = 4;
  ASSERT_EQ(buildChildPlan(request_, nullptr, &plan_), nullptr);
  EXPECT_EQ(plan_.program, "/usr/bin/env");
  EXPECT_EQ(plan_.arguments,
            (std::vector<std::string>{"/usr/bin/env", "-0", "-objectserverparms",
                                      "protocol=bridge spawned spp=8581 cid=12 cel=none", "-delayconn",
                                      "-locale", "", "-dnsmatch", "'a b'; rm -rf /"}));
}

TEST_F(ChildPlanTest, EnvironmentIsTheAllowListTheAccountAndTheRequestNeverTheRest) {
  // These are set in the test's own process, which is where the plan takes inherited variables
  // from. LANG and LC_TIME are expected to pass the allow-list; the secret is there to be left
  // out.
  setenv("SRVHATCH_TEST_SECRET", "s3cret", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("LC_TIME", "C", 1);
  setenv("HOME", "/root-of-hatcher", 1);
  // Copied into a string before PATH is changed, because setenv may invalidate the pointer getenv
  // returned. The copy is put back once the plan is built, so later tests look programs up as
  // before.
  const std::string hatcherPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", "/root/bin:/usr/sbin:/usr/bin", 1);
  // Two of these names collide on purpose: LANG with the inherited value, and ZEL_SOCKET with the
  // descriptor entry below, whose number must win over the text "77".
  const ElsPair environment[] = {{u"CONSUL_TOKEN", 12, u" ", 1},
                                 {u"ZEL_SOCKET", 10, u"77", 2},
                                 {u"LANG", 4, u"de_DE.UTF-8", 11}};
  request_.environment = environment;
  request_.environmentCount = 3;
  // The value is the descriptor's number in this process. The child sees another number, counted
  // from 3 in the order of the entries.
  const ElsDescriptorEntry socket{u"ZEL_SOCKET", 10, uint64_t(openDescriptor())};
  request_.extraEnvironment = &socket;
  request_.extraCount = 1;
  LaunchIdentity account{65534, 65534, nullptr, 0, "nobody", "/nonexistent", "/usr/sbin/nologin"};
  ASSERT_EQ(buildChildPlan(request_, &account, &plan_), nullptr);
  unsetenv("SRVHATCH_TEST_SECRET");
  setenv("PATH", hatcherPath.c_str(), 1);

  const std::vector<std::string>& env = plan_.environment;
  EXPECT_TRUE(has(env, "PATH=/usr/local/bin:/usr/bin:/bin"));  // fixed, never the hatcher's
  EXPECT_FALSE(namesVariable(env, "SRVHATCH_TEST_SECRET"));
  EXPECT_TRUE(has(env, "LC_TIME=C"));
  EXPECT_TRUE(has(env, "LANG=de_DE.UTF-8"));  // the request's pair replaces the inherited value
  EXPECT_TRUE(has(env, "HOME=/nonexistent"));
  EXPECT_TRUE(has(env, "USER=nobody"));
  EXPECT_TRUE(has(env, "LOGNAME=nobody"));
  EXPECT_TRUE(has(env, "CONSUL_TOKEN= "));
  EXPECT_TRUE(has(env, "ZEL_SOCKET=3"));  // the child's own number of the socket
  // A lookup with has() would still pass if the inherited entry stood beside the new one, and
  // which of two a program reads is up to the program. So each name that has more than one source
  // must occur exactly once.
  for (const char* name : {"PATH", "LANG", "ZEL_SOCKET", "HOME"})
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [&](const std::string& e) { return e.rfind(std::string(name) + "=", 0) == 0; }),
              1)
        << name;
}

TEST_F(ChildPlanTest, DescriptorsInOrderThenTheChannel) {
  // Opened one after the other, first gets a lower number than second. The entries name second
  // before first, so the expected order shows that the request's order counts and not the numbers.
  const int first = openDescriptor(), second = openDescriptor(), channel = openDescriptor();
  const ElsDescriptorEntry entries[] = {{u"ZEL_SOCKET", 10, uint64_t(second)}, {u"OTHER_FD", 8, uint64_t(first)}};
  request_.extraEnvironment = entries;
  request_.extraCount = 2;
  request_.channel = channel;
  ASSERT_EQ(buildChildPlan(request_, nullptr, &plan_), nullptr);
  EXPECT_EQ(plan_.descriptors, (std::vector<int>{second, first, channel}));
  EXPECT_TRUE(has(plan_.environment, "ZEL_SOCKET=3"));
  EXPECT_TRUE(has(plan_.environment, "OTHER_FD=4"));
  // Descriptors 0 to 2 are the standard ones, the two entries take 3 and 4, and the channel
  // follows them: 3 + 2 = 5.
  EXPECT_EQ(hqElsChildChannel(request_), 5);
}

// The lookup goes through the PATH of the request: /nowhere has no env, /usr/bin has it. The found
// path becomes the program to execute, while the first argument stays the word as the command
// wrote it.
TEST_F(ChildPlanTest, ProgramWithoutFolderIsLookedUpInTheChildsPath) {
  request_.command = u"env";
  const ElsPair path{u"PATH", 4, u"/nowhere:/usr/bin:/bin", 22};
  request_.environment = &path;
  request_.environmentCount = 1;
  ASSERT_EQ(buildChildPlan(request_, nullptr, &plan_), nullptr);
  EXPECT_EQ(plan_.program, "/usr/bin/env");
  EXPECT_EQ(plan_.arguments.front(), "env");
}

TEST_F(ChildPlanTest, RefusedRequests) {
  const ElsPair noName{nullptr, 0, u"x", 1};
  const ElsPair equalsInName{u"A=B", 3, u"x", 1};
  // The length 3 counts the NUL and the "y" behind it. Read as a C string the value would shrink
  // to "x" and pass, so the check has to go by the length.
  const ElsPair nulInValue{u"A", 1, u"x\0y", 3};
  // Relies on this process having no descriptor with so high a number.
  const ElsDescriptorEntry closed{u"ZEL_SOCKET", 10, 999999};
  const ElsDescriptorEntry stdinEntry{u"ZEL_SOCKET", 10, 0};
  const struct {
    const char* name;
    const char16_t* command;
    const ElsPair* environment;
    const ElsPair* options;
    const ElsDescriptorEntry* descriptor;
  } kCases[] = {
      {"no command", nullptr, nullptr, nullptr, nullptr},
      {"unclosed quote", u"\"/usr/bin/env", nullptr, nullptr, nullptr},
      {"unknown program", u"no-such-program-here", nullptr, nullptr, nullptr},
      {"variable without name", u"/usr/bin/env", &noName, nullptr, nullptr},
      {"variable name with =", u"/usr/bin/env", &equalsInName, nullptr, nullptr},
      {"NUL in a value", u"/usr/bin/env", &nulInValue, nullptr, nullptr},
      {"option without name", u"/usr/bin/env", nullptr, &noName, nullptr},
      {"NUL in an option value", u"/usr/bin/env", nullptr, &nulInValue, nullptr},
      {"closed descriptor", u"/usr/bin/env", nullptr, nullptr, &closed},
      {"standard input as descriptor", u"/usr/bin/env", nullptr, nullptr, &stdinEntry},
  };
  // Each row is wrong in one respect and gets a fresh request and plan, so nothing carries over
  // from the row before. A count is 1 just where the row has the array. buildChildPlan returns
  // null for success, hence a refusal is any other pointer.
  for (const auto& row : kCases) {
    ProcessStartRequest request{};
    request.command = row.command;
    request.environment = row.environment;
    request.environmentCount = row.environment ? 1 : 0;
    request.options = row.options;
    request.optionCount = row.options ? 1 : 0;
    request.extraEnvironment = row.descriptor;
    request.extraCount = row.descriptor ? 1 : 0;
    ChildPlan plan;
    EXPECT_NE(buildChildPlan(request, nullptr, &plan), nullptr) << row.name;
  }
}

}  // namespace
}  // namespace hq
