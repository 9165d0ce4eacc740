// Real processes started through the launch extension, checked where the system keeps them
// (/proc): argv, environment, descriptors and identity; exec failures; exit statuses and their
// reports; terminate, and terminate by a pid the server reported.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/extensions/hqels/tests/els_fixture.h"
#include "platform/host/identity_service.h"
#include "platform/host/tests/private_pam.h"
#include "runtime/testsupport/eventually.h"

namespace hq::testing {
namespace {

// Widened byte by byte, which is right for a path in ASCII. The path must also be free of blanks,
// because the command is split at them.
const std::u16string kProbe = [] {
  std::string path = ELS_PROBE;
  return std::u16string(path.begin(), path.end());
}();

std::u16string probe(const char* arguments) {
  std::string text(arguments);
  return kProbe + u" " + std::u16string(text.begin(), text.end());
}

bool has(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// /proc shows a socket as "socket:[inode]". The inode is the same in both processes, so it
// identifies the socket although the child has it under another number.
std::string socketInode(int fd) {
  struct stat info;
  fstat(fd, &info);
  return "socket:[" + std::to_string(info.st_ino) + "]";
}

// The probe's word that its start is over (read from the client end of its descriptor 3).
bool ready(int fd) {
  // Zeroed and larger than the five bytes read, so the word is terminated. The read blocks until
  // the probe has written.
  char word[8] = {};
  return read(fd, word, 5) == 5 && std::string(word) == "ready";
}

// Standard output and error are the one relay pipe, none of this process's descriptors: a server
// (another user's, perhaps) cannot write into srvhatch's output or log, nor truncate it.
void expectOutputIsTheRelays(pid_t pid) {
  // The link text holds the pipe's inode, so equal texts for 1 and 2 mean the same pipe.
  const std::string output = descriptorTarget(pid, 1);
  EXPECT_EQ(output.rfind("pipe:[", 0), 0u) << output;
  EXPECT_EQ(output, descriptorTarget(pid, 2));
  EXPECT_NE(output, descriptorTarget(getpid(), 1));
  EXPECT_NE(output, descriptorTarget(getpid(), 2));
}

// The test keeps ends[0] and hands ends[1] to the child. Both are close-on-exec, so a child has an
// end just when the launch passes it on, and both are closed here when the scope ends.
struct SocketPair {
  SocketPair(int type = SOCK_STREAM) { socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends); }
  ~SocketPair() {
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2];
};

// The request made by holdAs points into the two private members, which keep the command text and
// the descriptor entry alive until start. A second call overwrites them, so one request has to be
// started before the next is made.
class ProcessStart : public ElsTest {
 protected:
  // A "hold" probe's request run as `who`, the second end of `client` handed over as ZEL_SOCKET.
  ProcessStartRequest holdAs(const Account& who, const SocketPair& client) {
    holdCommand_ = probe("hold");
    clientSocket_ = {u"ZEL_SOCKET", 10, uint64_t(client.ends[1])};
    ProcessStartRequest request = this->request(holdCommand_.c_str());
    // A borrowed pointer: the Account stays the owner and must outlive the start.
    request.credential = who.get();
    request.extraEnvironment = &clientSocket_;
    request.extraCount = 1;
    return request;
  }

 private:
  std::u16string holdCommand_;
  ElsDescriptorEntry clientSocket_{};
};

// Gives the launch things the child must get and things it must not, then compares with what /proc
// holds for the running probe.
TEST_F(ProcessStart, TheChildSeesItsArgvEnvironmentAndOnlyItsDescriptors) {
  ASSERT_NE(els_, nullptr);
  SocketPair client, channel(SOCK_SEQPACKET);
  int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec: the child must still not get it
  setenv("SRVHATCH_TEST_SECRET", "s3cret", 1);
  const std::u16string command = probe("hold");
  ProcessStartRequest request = this->request(command.c_str());
  const ElsPair options[] = {{u"objectserverparms", 17, u"protocol=bridge spawned spp=8581 cid=12 cel=none", 48},
                             {u"port", 4, u"8591", 4},
                             {u"noterminal", 10, nullptr, 0}};
  // The text "41" for ZEL_SOCKET must lose against the descriptor entry of the same name, which
  // becomes 3 in the child.
  const ElsPair environment[] = {{u"CONSUL_TOKEN", 12, u" ", 1}, {u"ZEL_SOCKET", 10, u"41", 2}};
  const ElsDescriptorEntry socket{u"ZEL_SOCKET", 10, uint64_t(client.ends[1])};
  request.options = options;
  request.optionCount = 3;
  request.environment = environment;
  request.environmentCount = 2;
  request.extraEnvironment = &socket;
  request.extraCount = 1;
  request.channel = channel.ends[1];
  ElsProcess* process = nullptr;
  ASSERT_EQ(start(request, &process), HQ_OK);
  // Taken over before the first check that can end the test, so the probe is ended and released on
  // every way out.
  Held held(process);
  unsetenv("SRVHATCH_TEST_SECRET");
  close(leaked);
  const pid_t pid = process->pid();
  // Waits for the probe's own word before /proc is read. While a program is still loading, the
  // dynamic loader may have libraries open, and the list of descriptors would vary.
  ASSERT_TRUE(ready(client.ends[0]));
  uint32_t length = 0;
  const std::string digits = std::to_string(pid);
  const char16_t* identifier = process->identifierText(&length);
  EXPECT_EQ(std::u16string(identifier, length), std::u16string(digits.begin(), digits.end()));
  EXPECT_EQ(process->childId(), request.childId);

  EXPECT_EQ(procList(pid, "cmdline"),
            (std::vector<std::string>{ELS_PROBE, "hold", "-objectserverparms",
                                      "protocol=bridge spawned spp=8581 cid=12 cel=none", "-port", "8591",
                                      "-noterminal"}));
  const std::vector<std::string> env = procList(pid, "environ");
  EXPECT_TRUE(has(env, "ZEL_SOCKET=3"));
  EXPECT_TRUE(has(env, "CONSUL_TOKEN= "));
  EXPECT_TRUE(std::none_of(env.begin(), env.end(),
                           [](const std::string& e) { return e.rfind("SRVHATCH_TEST_SECRET=", 0) == 0; }));
  // 0 to 2 are the standard ones, 3 is the client socket and 4 the channel. The leaked descriptor
  // would show as one more number.
  EXPECT_EQ(openDescriptors(pid), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(descriptorTarget(pid, 0), "/dev/null");
  expectOutputIsTheRelays(pid);
  EXPECT_EQ(descriptorTarget(pid, 3), socketInode(client.ends[1]));
  EXPECT_EQ(descriptorTarget(pid, 4), socketInode(channel.ends[1]));
  EXPECT_EQ(hqElsChildChannel(request), 4);
  // Its own session and process group.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_EQ(getpgid(pid), pid);

  uint64_t status = 0;
  // A running process has no exit status yet and says so with its own error instead of a made-up
  // value.
  EXPECT_EQ(process->exitStatus(&status), HQ_E_PROCESS_RUNNING);
  EXPECT_EQ(process->terminate(nullptr, 0), HQ_OK);
  // terminate does not say that the end has been collected, so the status is read after the report
  // has come.
  ASSERT_TRUE(ExitLog::instance().waitFor(1));
  EXPECT_EQ(process->exitStatus(&status), HQ_OK);
  // An end by a signal is told apart from an exit code by the base HQ_ELS_EXIT_SIGNAL, to which
  // the signal's number is added.
  EXPECT_EQ(status, HQ_ELS_EXIT_SIGNAL + SIGKILL);
  EXPECT_EQ(process->terminate(nullptr, 0), HQ_OK);  // ended already: nothing to do
}

TEST_F(ProcessStart, AnotherAccountsIdentityIsTakenInTheChildOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "changing users needs root";
  // The credential of a logon through a private PAM configuration, as a client's would be.
  PrivatePam pam(std::map<std::string, std::string>{{"nobody", "night owl"}});
  KernelConfig config;
  // A kernel of its own, because the PAM options belong to the logon and the fixture's kernel was
  // made without them. The launch itself still goes through the fixture's extension.
  config.options = pam.kernelOptions();
  KernelHandle kernel = createHostKernel(config);
  SystemIdentityService identities(kernel.get());
  LogonRecord logon{u"nobody", 6, u"night owl", 9};
  ASSERT_EQ(identities.hqIdLogon(HQ_LOGON_PASSWORD, &logon, 0, &sink_), HQ_OK);
  SecurityCredential* credential = nullptr;
  ASSERT_EQ(identities.hqIdCallerCred(&credential, &sink_), HQ_OK);
  // The logon is undone once the credential is held. The credential is used for the launch after
  // that, so it must not depend on the logon still being in force.
  identities.hqIdRevert();
  // Takes ownership of the credential. Declared after the kernel and the identity service, it is
  // released before either is destroyed.
  Account nobody(static_cast<AccountCredential*>(credential));
  const LaunchIdentity& identity = *nobody->launchIdentity();
  EXPECT_EQ(identity.uid, 65534u);
  SocketPair client;
  ProcessStartRequest request = holdAs(nobody, client);
  ElsProcess* process = nullptr;
  ASSERT_EQ(start(request, &process), HQ_OK) << (sink_.posts.empty() ? "" : std::string(sink_.posts[0].text.begin(), sink_.posts[0].text.end()));
  Held held(process);
  const pid_t pid = process->pid();
  ASSERT_TRUE(ready(client.ends[0]));
  const std::string uid = std::to_string(identity.uid), gid = std::to_string(identity.gid);
  // The four numbers are the real, effective, saved and file system uid. A saved uid left at 0
  // would let the server become root again, so each one is compared.
  EXPECT_EQ(statusLine(pid, "Uid"), uid + " " + uid + " " + uid + " " + uid);
  EXPECT_EQ(statusLine(pid, "Gid"), gid + " " + gid + " " + gid + " " + gid);
  std::vector<gid_t> groups(identity.groups, identity.groups + identity.groupCount);
  // The kernel lists the supplementary groups in ascending order, while the identity has them in
  // the order of its own list.
  std::sort(groups.begin(), groups.end());
  std::string expected;
  for (gid_t group : groups) expected += (expected.empty() ? "" : " ") + std::to_string(group);
  EXPECT_EQ(statusLine(pid, "Groups"), expected);
  const std::vector<std::string> env = procList(pid, "environ");
  EXPECT_TRUE(has(env, "USER=nobody"));
  EXPECT_TRUE(has(env, std::string("HOME=") + identity.home));
  EXPECT_TRUE(has(env, "ZEL_SOCKET=3"));
  EXPECT_EQ(openDescriptors(pid), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(descriptorTarget(pid, 3), socketInode(client.ends[1]));
  expectOutputIsTheRelays(pid);
  EXPECT_EQ(getsid(pid), pid);
  // This process kept its own.
  EXPECT_EQ(geteuid(), 0u);
  process->terminate(nullptr, 0);
  ASSERT_TRUE(ExitLog::instance().waitFor(1));
}

// The child of another account shares this process's memory until its exec: it still starts
// with every signal at its default and none blocked, whatever this process ignores and the
// launching thread blocks, and both stay as they were here.
TEST_F(ProcessStart, AnotherAccountsChildStartsWithDefaultSignalsAndThisProcessKeepsItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "changing users needs root";
  Account nobody = account("nobody");
  ASSERT_NE(nobody, nullptr);
  // An ignored signal stays ignored across exec, and so does the mask of blocked signals. Unless
  // the launch resets them in the child, the server would inherit both.
  struct sigaction ignore {}, kept {};
  ignore.sa_handler = SIG_IGN;
  // The disposition belongs to the whole process, the mask set below to this thread, which is also
  // the one that calls start.
  sigaction(SIGUSR2, &ignore, &kept);
  sigset_t usr1, threadMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &threadMask);
  SocketPair client;
  ProcessStartRequest request = holdAs(nobody, client);
  ElsProcess* process = nullptr;
  Status started = start(request, &process);
  struct sigaction now {};
  // One call puts the old handling back and returns what was in force after the start. This and
  // the mask are restored before the first check, so a failed start does not leave later tests
  // with changed signals.
  sigaction(SIGUSR2, &kept, &now);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, &threadMask, &mask);
  ASSERT_EQ(started, HQ_OK);
  Held held(process);
  ASSERT_TRUE(ready(client.ends[0]));
  // The field is a mask of 64 signals in 16 hexadecimal digits; zeros mean that none is ignored.
  EXPECT_EQ(statusLine(process->pid(), "SigIgn"), "0000000000000000");
  EXPECT_EQ(statusLine(process->pid(), "SigBlk"), "0000000000000000");
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_TRUE(sigismember(&mask, SIGUSR1));
  // SIGTERM was not blocked before, so this would catch a launch that blocks signals for its own
  // needs and forgets to unblock them.
  EXPECT_FALSE(sigismember(&mask, SIGTERM));
  process->terminate(nullptr, 0);
  ASSERT_TRUE(ExitLog::instance().waitFor(1));
}

// Failures that show only at the exec itself, in the child. They must come back as the result of
// start, with the system's reason in the message, for both ways of launching: as the same user and
// as another.
TEST_F(ProcessStart, ExecFailuresReturnAtOnceAndLeaveNothingRunning) {
  Account nobody = account("nobody");
  ASSERT_NE(nobody, nullptr);
  // A program only its owner (root) may run.
  char ownersOnly[] = "/tmp/hq-els-XXXXXX";
  int fd = mkstemp(ownersOnly);
  ASSERT_GE(fd, 0);
  close(fd);
  // Run as nobody the exec fails with "Permission denied", as neither the group nor others have a
  // right to the file.
  chmod(ownersOnly, 0700);
  const std::string ownersText(ownersOnly);
  // Named here because the table keeps a pointer into it.
  const std::u16string ownersCommand(ownersText.begin(), ownersText.end());
  const struct {
    const char* name;
    const char16_t* command;
    bool asNobody;
    const char* reason;
  } kCases[] = {
      {"a missing program", u"/nonexistent/server", false, "No such file or directory"},
      {"a file that is not executable", u"/etc/passwd", false, "Permission denied"},
      {"a missing program, other user", u"/nonexistent/server", true, "No such file or directory"},
      {"a program the user may not run", ownersCommand.c_str(), true, "Permission denied"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Passes over the rows that change the user, while the others still run without root.
    if (row.asNobody && geteuid() != 0) continue;
    sink_.posts.clear();
    ProcessStartRequest request = this->request(row.command);
    if (row.asNobody) request.credential = nobody.get();
    // Preset to a value that is not null, so the null found afterwards was really written by the
    // failed start.
    ElsProcess* process = reinterpret_cast<ElsProcess*>(1);
    EXPECT_EQ(start(request, &process), HQ_E_PROCESS_START);
    EXPECT_EQ(process, nullptr);
    ASSERT_EQ(sink_.posts.size(), 1u);
    EXPECT_EQ(sink_.posts[0].msgId, HQ_E_PROCESS_START);
    std::string text(sink_.posts[0].text.begin(), sink_.posts[0].text.end());
    EXPECT_NE(text.find(row.reason), std::string::npos) << text;
  }
  unlink(ownersOnly);
  // Checked without waiting: by the time start returns its error, the failed child has to be
  // collected already.
  EXPECT_TRUE(zombieChildren().empty());
  // A program that never ran has no end to report, so the caller hears of the failure once,
  // through start.
  EXPECT_EQ(ExitLog::instance().reported(), 0u);
}

// The short probes may end before start has even returned, which is the case the reaper has to
// hold back. The record's afterStart tells whether the process was in its slot when the callback
// ran.
TEST_F(ProcessStart, ExitStatusesReachTheCallbackOnceAfterStartReturned) {
  const struct {
    const char* arguments;
    bool killed;
    uint64_t status;
  } kCases[] = {{"exit 0", false, 0},    {"exit 1", false, 1},    {"exit 17", false, 17},
                {"exit 104", false, 104}, {"exit 255", false, 255}, {"hold", true, HQ_ELS_EXIT_SIGNAL + SIGKILL}};
  // Keeps each command text alive while its request points to it.
  std::vector<std::u16string> commands;
  std::vector<Held> processes;
  for (const auto& row : kCases) {
    commands.push_back(probe(row.arguments));
    ElsProcess* process = nullptr;
    ASSERT_EQ(start(request(commands.back().c_str()), &process), HQ_OK) << row.arguments;
    if (row.killed) kill(process->pid(), SIGKILL);  // kill -9 from outside
    processes.emplace_back(process);
  }
  // Six rows, six reports, the killed one included.
  ASSERT_TRUE(ExitLog::instance().waitFor(std::size(kCases)));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].arguments);
    ExitRecord record = ExitLog::instance().record(processes[i]->childId());
    // Exactly one call for each process, as a second report for the same id would raise the count
    // to 2.
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.status, kCases[i].status);
    EXPECT_TRUE(record.afterStart);
  }
  // Needs no wait, since a process is collected before its end is reported.
  EXPECT_TRUE(zombieChildren().empty());
}

TEST_F(ProcessStart, ManyLaunchesLeaveNoZombieAndReleasedProcessesAreStillReaped) {
  // Each tenth launch is a probe that holds, so 100 processes are released while they run and 900
  // are kept and reported.
  constexpr int kLaunches = 1000;
  const std::u16string quick = probe("exit 3");
  const std::u16string held = probe("hold");
  std::vector<pid_t> released;
  std::vector<Held> kept;
  int reportedExpected = 0;
  for (int i = 0; i < kLaunches; ++i) {
    ElsProcess* process = nullptr;
    bool hold = i % 10 == 0;
    ASSERT_EQ(start(request(hold ? held.c_str() : quick.c_str()), &process), HQ_OK) << i;
    if (hold) {
      // Released while it runs: no report any more, but it is reaped when it ends.
      released.push_back(process->pid());
      // Gives up the caller's reference; the reaper has one of its own and goes on watching. The
      // pid was noted before, because the pointer must not be used after this.
      process->release();
    } else {
      kept.emplace_back(process);
      ++reportedExpected;
    }
  }
  // These pids cannot have passed to other processes: the probes still run, waiting for a signal.
  for (pid_t pid : released) kill(pid, SIGKILL);
  ASSERT_TRUE(ExitLog::instance().waitFor(reportedExpected));
  for (pid_t pid : released) EXPECT_TRUE(waitGone(pid));
  // The reaper collects each one as it ends; the last ones are waited for.
  EXPECT_TRUE(eventually([] { return zombieChildren().empty(); }));
  // Checked after the released ones are collected, so a report for any of those 100 would push the
  // count above 900.
  EXPECT_EQ(ExitLog::instance().reported(), size_t(reportedExpected));
  for (const Held& process : kept) EXPECT_EQ(ExitLog::instance().record(process->childId()).status, 3u);
}

// The first server forks a member into its own process group, which it does not tell the extension
// about except by pid. terminateById must accept that pid and the server's own, and refuse the
// rest.
TEST_F(ProcessStart, TerminateByPidOnlyForTheProcessOrItsGroup) {
  SocketPair channel;
  const std::u16string memberCommand = probe("member");
  const std::u16string holdCommand = probe("hold");
  ProcessStartRequest request = this->request(memberCommand.c_str());
  request.channel = channel.ends[1];  // the child's descriptor 3
  ElsProcess* server = nullptr;
  ASSERT_EQ(start(request, &server), HQ_OK);
  Held heldServer(server);
  char text[32] = {};
  // One byte is left free, so the decimal text stays terminated for atoi.
  ASSERT_GT(read(channel.ends[0], text, sizeof text - 1), 0);
  const pid_t member = std::atoi(text);
  ASSERT_GT(member, 0);
  // Another launched server, not in the first one's group; it is waited for until it runs, so
  // what is checked of it below is what the refusals left, not how far its start had come.
  SocketPair otherChannel;
  ProcessStartRequest otherRequest = this->request(holdCommand.c_str());
  otherRequest.channel = otherChannel.ends[1];
  ElsProcess* other = nullptr;
  ASSERT_EQ(start(otherRequest, &other), HQ_OK);
  Held heldOther(other);
  ASSERT_TRUE(ready(otherChannel.ends[0]));

  // This process, a server launched for someone else, and process 1. The second is a child of the
  // hatcher as well, so being launched by the same extension is not enough: the pid has to belong
  // to the server named in the call.
  for (pid_t foreign : {getpid(), other->pid(), pid_t(1)}) {
    sink_.posts.clear();
    EXPECT_EQ(els_->terminateById(server, uint64_t(foreign), &sink_), HQ_E_PROCESS_NOT_CHILD) << foreign;
    ASSERT_EQ(sink_.posts.size(), 1u);
    EXPECT_EQ(sink_.posts[0].msgId, HQ_E_PROCESS_NOT_CHILD);
  }
  // A refusal must not have sent the signal all the same.
  const char otherState = processState(other->pid());
  EXPECT_TRUE(otherState != 0 && otherState != 'Z' && otherState != 'X') << otherState;

  EXPECT_EQ(els_->terminateById(server, uint64_t(member), &sink_), HQ_OK);
  // The member is the server's child and the probe never waits for it, so it may remain a zombie;
  // waitGone accepts that.
  EXPECT_TRUE(waitGone(member));
  EXPECT_NE(processState(server->pid()), 0);  // the server itself goes on
  EXPECT_EQ(els_->terminateById(server, uint64_t(server->pid()), &sink_), HQ_OK);
  other->terminate(nullptr, 0);
  // Two reports, for the server and the other one. The member was not launched here and gets none.
  ASSERT_TRUE(ExitLog::instance().waitFor(2));
  EXPECT_EQ(ExitLog::instance().record(server->childId()).status, HQ_ELS_EXIT_SIGNAL + SIGKILL);
}

TEST_F(ProcessStart, RefusedRequestsStartNothing) {
  SecurityCredential* noAccount = nullptr;
  // Overrides release and nothing else, so launchIdentity is the base class's, and the credential
  // names no account.
  struct Nameless final : SecurityCredential {
    void release() override {}
  } nameless;
  noAccount = &nameless;
  // Status and message are separate columns because they differ in the last row: the status says
  // the argument is invalid, while the post uses the id of the command text error.
  const struct {
    const char* name;
    const char16_t* command;
    SecurityCredential* credential;
    Status status;
    uint32_t message;
  } kCases[] = {
      {"an unclosed quote", u"\"/bin/true", nullptr, HQ_E_COMMAND_TEXT, HQ_E_COMMAND_TEXT},
      {"a program not in PATH", u"no-such-program-anywhere", nullptr, HQ_E_COMMAND_TEXT, HQ_E_COMMAND_TEXT},
      {"a credential without account", u"/bin/true", noAccount, HQ_E_INVALID_ARG, HQ_E_COMMAND_TEXT},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    sink_.posts.clear();
    ProcessStartRequest request = this->request(row.command);
    request.credential = row.credential;
    ElsProcess* process = nullptr;
    EXPECT_EQ(start(request, &process), row.status);
    // A refusal leaves the slot null, so a caller cannot take it for a process to release.
    EXPECT_EQ(process, nullptr);
    ASSERT_EQ(sink_.posts.size(), 1u);
    EXPECT_EQ(sink_.posts[0].msgId, row.message);
  }
  // Without a request there is nothing to read and nowhere to write, and this must be answered
  // with a status too.
  EXPECT_EQ(els_->start(nullptr, 0, &sink_, nullptr), HQ_E_INVALID_ARG);
}

// Passes no options, whereas the fixture's default allows root. The refusal can be seen only with
// such a kernel.
class RootLaunch : public ElsTest {
 protected:
  RootLaunch() : ElsTest({}) {}
};

TEST_F(RootLaunch, RefusedUnlessTheHostAllowsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the hatcher is not root";
  Account root = account("root");
  // Two ways to end up as root: no credential, which means the hatcher's own identity, and a
  // credential for the root account. Both must be refused alike.
  for (SecurityCredential* credential : {static_cast<SecurityCredential*>(nullptr),
                                         static_cast<SecurityCredential*>(root.get())}) {
    sink_.posts.clear();
    ProcessStartRequest request = this->request(u"/bin/true");
    request.credential = credential;
    ElsProcess* process = nullptr;
    EXPECT_EQ(start(request, &process), SHTC_E_USER_REFUSED);
    EXPECT_EQ(process, nullptr);
    ASSERT_EQ(sink_.posts.size(), 1u);
    EXPECT_EQ(sink_.posts[0].msgId, HQ_E_LAUNCH_ROOT);
  }
  // Another user is started as usual.
  Account nobody = account("nobody");
  ProcessStartRequest request = this->request(u"/bin/true");
  request.credential = nobody.get();
  ElsProcess* process = nullptr;
  ASSERT_EQ(start(request, &process), HQ_OK);
  Held held(process);
  // The first report to come is that of this launch, as the two refused ones started nothing.
  ASSERT_TRUE(ExitLog::instance().waitFor(1));
  EXPECT_EQ(ExitLog::instance().record(process->childId()).status, 0u);
}

}  // namespace
}  // namespace hq::testing
