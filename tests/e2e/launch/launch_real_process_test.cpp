// Launches of hqserver through the hatcher core (shtcLaunch, the standard launch service) and the
// real launch extension, checked where the operating system keeps them: /proc/<pid>/cmdline,
// environ and fd of the running server (the launch's proof in the environment only, the Connect
// Back connection beside the client's socket), its registration, the client's greeting and echo
// over the handed-over socket, the exit table with real exit codes and kill -9, no zombie after
// 1,000 launches, the counters back at their start, and the ended-child queue drained after many
// servers were killed at once.
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "examples/hqserver/testing/server_process.h"
#include "hatcher/config/server_def.h"
#include "platform/host/identity_account.h"
#include "hatcher/launch/children/child_rec.h"
#include "hq/hqels.h"
#include "runtime/testsupport/claimed_port.h"
#include "runtime/testsupport/loopback_port.h"
#include "tests/e2e/launch/launch_hatcher.h"

namespace hq::launchtest {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPatience{60000};  // a hang guard, never a speed requirement

std::string hqserver(const std::string& options) { return std::string(HQSERVER_PATH) + " " + options; }

// A server that greets its client as hqserver does and then runs `then`: for the storms, which test
// the hatcher's side of many launches, where a start of the instrumented hqserver each (a sanitizer
// runtime's start) was most of the time. The other tests launch hqserver itself.
std::string shellGreeter(const std::string& then) {
  return "/bin/sh -c \"printf 'hqserver server %s\\n' $$ >&$ZEL_SOCKET" + then + "\"";
}

// NUL-separated fields of a /proc file.
std::vector<std::string> procFields(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::vector<std::string> fields;
  std::string field;
  while (std::getline(in, field, '\0')) fields.push_back(field);
  return fields;
}

std::map<std::string, std::string> procEnvironment(pid_t pid) {
  std::map<std::string, std::string> environment;
  for (const std::string& entry : procFields(pid, "environ")) {
    size_t eq = entry.find('=');
    environment[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  return environment;
}

// Descriptor number -> what it is ("socket:[123]", "/dev/null", ...).
std::map<int, std::string> procDescriptors(pid_t pid) {
  std::map<int, std::string> descriptors;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return descriptors;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char target[256] = {};
    ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    descriptors[std::stoi(entry->d_name)] = n > 0 ? std::string(target, n) : "?";
  }
  closedir(dir);
  return descriptors;
}

// The "Name:\tvalue" lines of /proc/<pid>/status by name.
std::map<std::string, std::string> procStatus(pid_t pid) {
  std::map<std::string, std::string> lines;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon != std::string::npos) lines[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return lines;
}

// The remote port of the loopback TCP connection whose socket has this inode, or 0.
unsigned tcpRemotePort(const std::string& socketLink) {
  std::smatch inode;
  if (!std::regex_match(socketLink, inode, std::regex("socket:\\[([0-9]+)\\]"))) return 0;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, node;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> node;
    if (node == inode[1] && remote.rfind("0100007F:", 0) == 0)
      return static_cast<unsigned>(std::stoul(remote.substr(9), nullptr, 16));
  }
  return 0;
}

// The account name of the real user a running process has (/proc/<pid>/status Uid), or "".
std::string accountOfProcess(pid_t pid) {
  std::istringstream uids(procStatus(pid)["Uid"]);
  long uid = -1;
  uids >> uid;
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  if (uid < 0 || getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return "";
  return entry.pw_name;
}

// The user the hatcher's started line for the process `pid` names, or "" without that line.
std::string startedUser(const std::string& log, pid_t pid) {
  std::smatch user;
  std::regex line("Server process " + std::to_string(pid) + " started for user (\\S+) \\(child");
  return std::regex_search(log, user, line) ? user[1].str() : "";
}

std::set<long> numbersIn(const std::string& text) {
  std::istringstream in(text);
  std::set<long> numbers;
  for (long number; in >> number;) numbers.insert(number);
  return numbers;
}

// Processes whose parent is this one, alive or zombie, from /proc.
std::vector<std::string> childrenOfThisProcess() {
  std::vector<std::string> found;
  std::string parent = "PPid:\t" + std::to_string(getpid());
  DIR* dir = opendir("/proc");
  while (dirent* entry = readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    std::string line, state;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0) state = line;
      if (line == parent) found.push_back(std::string(entry->d_name) + " " + state);
    }
  }
  closedir(dir);
  return found;
}

// A loopback TCP connection as a Bridge client has one: the test keeps the client end, the
// launch gets the server end.
struct Connection {
  int client = -1;
  int server = -1;
  ino_t serverInode = 0;
};

class LaunchRealProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = testing::loopbackAddress(0);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 64), 0);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    listenAddress_ = address;
  }
  void TearDown() override {
    for (pid_t pid : started_) killIfStillOurs(pid);
    if (hatcher_.state().launchedServers) {
      EXPECT_TRUE(hatcher_.awaitChildrenGone(runningAtStart_, kPatience)) << hatcher_.log();
    }
    hatcher_.stop();
    close(listener_);
  }

  // The hatcher with these servers; those without a port are defined on one Bridge port.
  void start(std::vector<ServerLines> lines, bool allowRoot = true) {
    uint16_t bridgePort = testing::claimedPort();
    for (ServerLines& line : lines)
      if (!line.port) line.port = bridgePort;
    std::string error;
    ASSERT_TRUE(hatcher_.start(hatcherLdif(testing::claimedPort(), lines), LOG_DEBUG, &error,
                               allowRoot))
        << error;
    runningAtStart_ = hatcher_.state().serversRunning.load();
    launchedAtStart_ = hatcher_.state().serversLaunched.load();
  }

  // Connect and accept go together, so that threads launching at once each get their own pair.
  Connection connection() {
    std::lock_guard<std::mutex> hold(acceptLock_);
    Connection made;
    made.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(made.client, reinterpret_cast<sockaddr*>(&listenAddress_),
                      sizeof listenAddress_), 0);
    made.server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    struct stat status;
    if (fstat(made.server, &status) == 0) made.serverInode = status.st_ino;
    return made;
  }

  // Launches the server for a new client and reads the greeting: the server's pid, or -1.
  pid_t launchGreeted(const std::string& server, Connection* made, const std::string& kind,
                      SecurityCredential* credential = nullptr) {
    ServerDef* def = hatcher_.server(server);
    EXPECT_NE(def, nullptr) << server;
    if (!def) return -1;
    *made = connection();
    Status status = hatcher_.launch(def, made->server, credential);
    close(made->server);
    EXPECT_EQ(status, HQ_OK) << hatcher_.log();
    std::string greeting;
    EXPECT_TRUE(hqserver::readLine(made->client, kPatience, &greeting)) << hatcher_.log();
    // "hqserver <kind> <pid>\n", read without std::regex: launching threads call this at once,
    // and building a regex writes the locale's shared narrowing cache (ThreadSanitizer).
    const std::string head = "hqserver " + kind + " ";
    std::string digits = greeting.size() > head.size() + 1 && greeting.back() == '\n' &&
                                 greeting.compare(0, head.size(), head) == 0
                             ? greeting.substr(head.size(), greeting.size() - head.size() - 1)
                             : std::string();
    bool shaped = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    EXPECT_TRUE(shaped) << greeting;
    if (!shaped) return -1;
    pid_t pid = std::stoi(digits);
    std::lock_guard<std::mutex> hold(startedLock_);
    started_.push_back(pid);
    return pid;
  }

  // Waits until the hatcher fired the start of its server: a version-2 server's start fires
  // only once its registration succeeded. False when it never does.
  bool awaitServerStarted() {
    const std::regex fired("Rux RETURN \\{compRef:[^}]*\\}->ServerHatcher::ServerStart\\(\\)");
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::regex_search(hatcher_.log(), fired)) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }

  void expectCountersBack() {
    EXPECT_TRUE(hatcher_.awaitChildrenGone(runningAtStart_, kPatience)) << hatcher_.log();
    EXPECT_EQ(hatcher_.state().abandonedRunning.load(), 0u);
    EXPECT_EQ(childrenOfThisProcess(), std::vector<std::string>{});
  }

  LaunchHatcher hatcher_;
  int listener_ = -1;
  sockaddr_in listenAddress_{};
  uint64_t runningAtStart_ = 0;
  uint64_t launchedAtStart_ = 0;
  std::mutex acceptLock_;
  std::mutex startedLock_;
  std::vector<pid_t> started_;
};

TEST_F(LaunchRealProcess, APlainLaunchGivesTheServerItsCommandLineEnvironmentAndClient) {
  setenv("CONSUL_TOKEN", "token-of-the-hatcher", 1);
  setenv("HQ_LAUNCH_TEST_SECRET", "not-for-servers", 1);
  start({{"plain", 0, hqserver("--kind plain"),
          "zelObjectServerParms: threadsmax=10 keepalive=30\n"
          "zelEnvironmentVariables: ZEL_HOME=/tmp/hatcher-plain\n"}});
  Connection made;
  pid_t pid = launchGreeted("plain", &made, "plain");
  ASSERT_GT(pid, 0);

  std::vector<std::string> argv = procFields(pid, "cmdline");
  ASSERT_GE(argv.size(), 4u);
  std::string spp = std::to_string(hatcher_.state().callbackPort);
  std::vector<std::string> expected{HQSERVER_PATH, "--kind", "plain", "-nologo", "-noterminal",
                                    "-objectserver", "-objectserverparms"};
  std::vector<std::string> head(argv.begin(), argv.end() - 1);
  EXPECT_EQ(head, expected);
  std::smatch cid;
  ASSERT_TRUE(std::regex_match(argv.back(), cid,
                               std::regex("protocol=bridge spawned spp=" + spp +
                                          " cid=([0-9]+) cel=none threadsmax=10 keepalive=30")))
      << argv.back();
  MapNode* node = shtcChildFind(&hatcher_.state(), std::stoul(cid[1]), HQ_MAP_HOLD);
  ASSERT_NE(node, nullptr) << "no child " << cid[1];
  EXPECT_EQ(static_cast<ChildRec*>(node->value)->process->pid(), pid);
  hatcher_.state().launchedServers->hqMapUnhold(node);
  EXPECT_TRUE(awaitServerStarted()) << hatcher_.log();
  // Without a credential the server keeps the hatcher's account, whatever the request's user.
  EXPECT_EQ(startedUser(hatcher_.log(), pid), accountOfProcess(pid)) << hatcher_.log();

  std::map<std::string, std::string> environment = procEnvironment(pid);
  EXPECT_EQ(environment["ZEL_SOCKET"], "3");
  EXPECT_EQ(environment["CONSUL_TOKEN"], " ");
  EXPECT_EQ(environment["ZEL_HOME"], "/tmp/hatcher-plain");
  // The proof the server connects back with comes in the environment, never on the command line,
  // which every user of the machine can read.
  const std::string proof = environment["ZEL_CBPROOF"];
  EXPECT_TRUE(std::regex_match(proof, std::regex("[0-9A-F]{32}"))) << proof;
  for (const std::string& arg : argv)
    if (!proof.empty()) {
      EXPECT_EQ(arg.find(proof), std::string::npos) << arg;
    }
  const std::set<std::string> allowed{"PATH", "LANG", "TZ", "TMPDIR", "HOME", "USER", "LOGNAME",
                                      "SHELL", "ZEL_SOCKET", "ZEL_CBPROOF", "CONSUL_TOKEN",
                                      "ZEL_HOME"};
  for (const auto& [name, value] : environment)
    EXPECT_TRUE(allowed.count(name) || name.rfind("LC_", 0) == 0) << name << "=" << value;

  // Standard input, output and error, the client's socket and the Connect Back connection to the
  // hatcher's port, twice (the registered server's session reads through a duplicate of it):
  // nothing else of the hatcher leaks into the server.
  std::map<int, std::string> descriptors = procDescriptors(pid);
  EXPECT_EQ(descriptors[0], "/dev/null");
  // Standard output is the relay that standard error is, never the hatcher's own.
  EXPECT_EQ(descriptors[1], descriptors[2]);
  EXPECT_EQ(descriptors[1].rfind("pipe:[", 0), 0u) << descriptors[1];
  EXPECT_EQ(descriptors[3], "socket:[" + std::to_string(made.serverInode) + "]");
  EXPECT_EQ(tcpRemotePort(descriptors[4]), hatcher_.state().callbackPort) << descriptors[4];
  EXPECT_EQ(descriptors[5], descriptors[4]);
  std::set<int> numbers;
  for (const auto& [number, what] : descriptors) numbers.insert(number);
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3, 4, 5})) << descriptors.size();

  ASSERT_EQ(send(made.client, "over the hand-over\n", 19, MSG_NOSIGNAL), 19);
  std::string echoed;
  EXPECT_TRUE(hqserver::readLine(made.client, kPatience, &echoed));
  EXPECT_EQ(echoed, "over the hand-over\n");
  close(made.client);
  expectCountersBack();
  EXPECT_EQ(hatcher_.state().serversLaunched.load(), launchedAtStart_ + 1);
  std::string log = hatcher_.log();
  EXPECT_EQ(occurrences(log, "[0x80bfc320]"), 1u) << log;  // started
  EXPECT_EQ(occurrences(log, "[0x80bfc31f]"), 1u) << log;  // ended, nothing from the exit table
  EXPECT_EQ(log.find("exit status"), std::string::npos) << log;
  unsetenv("CONSUL_TOKEN");
  unsetenv("HQ_LAUNCH_TEST_SECRET");
}

TEST_F(LaunchRealProcess, AServerRunsAsTheAccountOfItsClientsCredential) {
  start({{"asuser", 0, hqserver("--kind asuser"), ""}});
  AccountCredential* nobody = AccountCredential::find("nobody");
  ASSERT_NE(nobody, nullptr);
  const LaunchIdentity& account = *nobody->launchIdentity();
  Connection made;
  if (geteuid() == 0) {
    pid_t pid = launchGreeted("asuser", &made, "asuser", nobody);
    // Under the other account it still proves itself and registers.
    EXPECT_TRUE(awaitServerStarted()) << hatcher_.log();
    std::map<std::string, std::string> status = procStatus(pid);
    EXPECT_EQ(numbersIn(status["Uid"]), std::set<long>{long(account.uid)});
    EXPECT_EQ(numbersIn(status["Gid"]), std::set<long>{long(account.gid)});
    EXPECT_EQ(numbersIn(status["Groups"]),
              std::set<long>(account.groups, account.groups + account.groupCount));
    std::map<std::string, std::string> environment = procEnvironment(pid);
    EXPECT_EQ(environment["USER"], "nobody");
    EXPECT_EQ(environment["HOME"], account.home);
    EXPECT_EQ(startedUser(hatcher_.log(), pid), accountOfProcess(pid)) << hatcher_.log();
  } else {
    // Only root takes another account: the launch is refused and the log says why.
    made = connection();
    EXPECT_EQ(hatcher_.launch(hatcher_.server("asuser"), made.server, nobody), SHTC_E_USER_REFUSED);
    close(made.server);
    EXPECT_NE(hatcher_.log().find("[0x803fcf74]"), std::string::npos) << hatcher_.log();
  }
  close(made.client);
  expectCountersBack();
  nobody->release();
}

TEST_F(LaunchRealProcess, ARootHatcherLaunchesAsRootOnlyWhenAllowed) {
  start({{"self", 0, hqserver("--kind self"), ""}}, false);
  Connection made;
  if (geteuid() == 0) {
    made = connection();
    EXPECT_EQ(hatcher_.launch(hatcher_.server("self"), made.server), SHTC_E_USER_REFUSED);
    close(made.server);
    EXPECT_NE(hatcher_.log().find("[0x803fcf75]"), std::string::npos) << hatcher_.log();
  } else {
    pid_t pid = launchGreeted("self", &made, "self");
    EXPECT_EQ(numbersIn(procStatus(pid)["Uid"]), std::set<long>{long(geteuid())});
  }
  close(made.client);
  expectCountersBack();
}

TEST_F(LaunchRealProcess, RealExitStatusesAndKillNineReachTheExitTable) {
  struct Case {
    const char* server;
    const char* options;
    bool killed;
    std::string logged;
  };
  const std::string killedStatus = std::to_string(HQ_ELS_EXIT_SIGNAL + SIGKILL);
  const Case cases[] = {
      {"exit3", "--exit 3", false, "The server process (exit3) exited with status code 3."},
      {"exit17", "--exit 17", false, "[0x80bfc701]"},
      {"exit104", "--exit 104", false, "[0x80bfc707]"},
      {"exit50", "--exit 50", false, "Server exit50 ended with exit status 50 before it connected back."},
      {"killed", "--hang --ignore-term", true,
       "Server killed ended with exit status " + killedStatus + " before it connected back."},
  };
  std::vector<ServerLines> servers;
  for (const Case& c : cases) servers.push_back({c.server, 0, hqserver(c.options), ""});
  start(servers);
  for (const Case& c : cases) {
    Connection made;
    pid_t pid = launchGreeted(c.server, &made, "server");
    if (c.killed) kill(pid, SIGKILL);
    EXPECT_TRUE(hatcher_.awaitChildrenGone(runningAtStart_, kPatience)) << c.server;
    std::string log = hatcher_.log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.server << "\n" << log;
    close(made.client);
  }
  expectCountersBack();
}

TEST_F(LaunchRealProcess, AThousandLaunchesLeaveNoZombieAndTheCountersWhereTheyStarted) {
  start({{"quick", 0, shellGreeter(""), ""}});
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> threads;
  std::atomic<int> greeted{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Connection made;
        if (launchGreeted("quick", &made, "server") > 0) ++greeted;
        close(made.client);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(greeted.load(), kThreads * kEach);
  expectCountersBack();
  EXPECT_EQ(hatcher_.state().serversLaunched.load(), launchedAtStart_ + kThreads * kEach);
  std::string log = hatcher_.log();
  EXPECT_EQ(occurrences(log, "[0x80bfc31f]"), size_t(kThreads * kEach));
}

TEST_F(LaunchRealProcess, KillingManyServersAtOnceDrainsTheEndedQueue) {
  start({{"hang", 0, shellGreeter("; exec sleep 3600"), ""}});
  constexpr int kServers = 100;
  std::vector<Connection> connections(kServers);
  std::vector<pid_t> pids;
  for (Connection& made : connections) pids.push_back(launchGreeted("hang", &made, "server"));
  ASSERT_EQ(hatcher_.state().launchedServers->count(), uint32_t(kServers));
  for (pid_t pid : pids) kill(pid, SIGKILL);
  expectCountersBack();
  std::string log = hatcher_.log();
  EXPECT_EQ(occurrences(log, "[0x80bfc727]"), size_t(kServers));  // ended before connecting back
  for (Connection& made : connections) close(made.client);
}

}  // namespace
}  // namespace hq::launchtest
