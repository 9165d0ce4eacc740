// Queue servers launched through the hatcher core (shtcLaunch, the message-queue launch service)
// and the real launch extension, beside a private RabbitMQ node (tests/e2e/rabbitmq.py run): the
// running hqserver's environment and command line as the operating system keeps them, requests
// answered on their reply queues, and the stop message built from "SRVHATCH.INSTANCE" ending the
// servers of every queue definition of the configuration.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_def.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_service.h"
#include "hq/hqels.h"
#include "platform/mqi/broker_tests/mqi_client.h"
#include "runtime/testsupport/claimed_port.h"
#include "tests/e2e/launch/launch_hatcher.h"

namespace hq::launchtest {
namespace {

using namespace hq::mqitest;
using std::chrono::milliseconds;
constexpr milliseconds kPatience{60000};  // a hang guard, never a speed requirement
constexpr MQLONG kReplyWaitMs = 30000;

std::vector<std::string> procFields(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
  std::vector<std::string> fields;
  std::string field;
  while (std::getline(in, field, '\0')) fields.push_back(field);
  return fields;
}

// The server's environment once its program runs: a process the start just made may still show
// none for a moment.
std::map<std::string, std::string> procEnvironment(pid_t pid) {
  std::map<std::string, std::string> environment;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (environment.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& entry : procFields(pid, "environ")) {
      size_t eq = entry.find('=');
      environment[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    if (environment.empty()) std::this_thread::sleep_for(milliseconds(5));
  }
  return environment;
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

char16_t* poolText(MemPool* pool, const std::string& text) {
  std::u16string units = wide(text);
  return poolTextCopy(pool, units.data(), units.size());
}

class QueueLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* settings = std::getenv("HQ_MQ_SETTINGS");
    ASSERT_NE(settings, nullptr) << "run beside a broker: tests/e2e/rabbitmq.py run -- " << "this program";
    settings_ = settings;
    Codes c = connectQueueManager(&hconn_);
    ASSERT_EQ(c.compCode, MQCC_OK) << "reason " << c.reason;
  }
  void TearDown() override {
    for (pid_t pid : started_) killIfStillOurs(pid);
    if (hatcher_.state().launchedServers) {
      EXPECT_TRUE(hatcher_.awaitChildrenGone(runningAtStart_, kPatience)) << hatcher_.log();
    }
    hatcher_.stop();
    for (MQHOBJ& hobj : opened_) {
      Codes c;
      MQCLOSE(hconn_, &hobj, MQCO_NONE, &c.compCode, &c.reason);
    }
    disconnect(&hconn_);
  }

  // The hatcher with one queue server per queue, named server<i>. The definitions are made in
  // the running configuration as the parse makes a queue server's: a queue read from an LDIF
  // file also gets its polling cluster, which only the load balancer serves.
  void start(const std::vector<std::string>& queues, bool allowRoot = true) {
    std::string error;
    ASSERT_TRUE(hatcher_.start(hatcherLdif(testing::claimedPort(), {}), LOG_DEBUG, &error, allowRoot))
        << error;
    runningAtStart_ = hatcher_.state().serversRunning.load();
    for (size_t i = 0; i < queues.size(); ++i)
      ASSERT_NO_FATAL_FAILURE(defineQueueServer("server" + std::to_string(i), queues[i]));
  }
  // hqserver serving `queue` of the harness's queue manager, with the settings file handed over
  // as one of the definition's environment pairs (a launched server inherits nothing else of the
  // hatcher's environment). The configuration's teardown frees it with its queue.
  void defineQueueServer(const std::string& name, const std::string& queue) {
    HatcherConfig* config = hatcher_.state().config;
    MemPool* pool = config->pool;
    auto* queueDef = poolNew<QueueDef>(pool);
    ASSERT_NE(queueDef, nullptr);
    queueDef->destroy = shtcQueueDefFree;
    queueDef->config = config;
    queueDef->queueName = poolText(pool, queue);
    queueDef->queueNameLength = queue.size();
    queueDef->managerName = poolText(pool, kQueueManager);
    queueDef->managerNameLength = std::strlen(kQueueManager);
    queueDef->next = config->queues;
    config->queues = queueDef;
    ServerDef* def = shtcServerDefCreate(config);
    ASSERT_NE(def, nullptr);
    queueDef->servers = def;
    def->queue = queueDef;
    def->name = poolText(pool, name);
    def->nameLength = name.size();
    auto* command = poolNew<ServerCommand>(pool);
    ASSERT_NE(command, nullptr);
    command->command = poolText(pool, HQSERVER_PATH " --queue");
    command->commandLength = std::strlen(HQSERVER_PATH " --queue");
    shtcServerDefAddCommand(def, command);
    auto* environment = static_cast<EnvSetting*>(pool->hqPoolAlloc(sizeof(EnvSetting), HQ_POOL_ZERO));
    ASSERT_NE(environment, nullptr);
    *environment = EnvSetting{poolText(pool, "HQ_MQ_SETTINGS"), 14, poolText(pool, settings_),
                              uint32_t(settings_.size())};
    def->environment = environment;
    def->environmentCount = 1;
    def->launchCtor = oblsMessageQueueCreate;
    def->launchService = oblsMessageQueueCreate(def, config);
    ASSERT_NE(def->launchService, nullptr) << hatcher_.log();
  }
  ServerDef* server(const std::string& name) {
    std::u16string wanted = wide(name);
    for (QueueDef* queue = hatcher_.state().config->queues; queue; queue = queue->next)
      for (ServerDef* def = queue->servers; def; def = def->next)
        if (std::u16string(def->name, def->nameLength) == wanted) return def;
    return nullptr;
  }
  // Launches the server as the queue-polling algorithm does (no client, nobody waits); its pid, or
  // -1 with the launch's status in *status.
  pid_t launch(const std::string& name, Status* status) {
    ServerDef* def = server(name);
    EXPECT_NE(def, nullptr) << name;
    if (!def) return -1;
    LaunchArgs args{};
    uint8_t key[16] = {};
    *status = shtcLaunch(def->launchService, &args, key, hatcher_.state().sink);
    if (*status != HQ_OK) return -1;
    MapNode* node = hatcher_.state().launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
    EXPECT_NE(node, nullptr) << "the server ended at once\n" << hatcher_.log();
    if (!node) return -1;
    pid_t pid = static_cast<ChildRec*>(node->value)->process->pid();
    hatcher_.state().launchedServers->hqMapUnhold(node);
    started_.push_back(pid);
    return pid;
  }
  std::string published() {
    char16_t text[40] = {};
    uint64_t size = sizeof text;
    EXPECT_EQ(hatcher_.state().kernel->hqNamedValueGet(u"SRVHATCH.INSTANCE", 17, HQ_NV_TEXT, text, &size), HQ_OK);
    return std::string(text, text + size / sizeof(char16_t));
  }
  MQHOBJ open(const std::string& queue, MQLONG options) {
    MQHOBJ hobj = MQHO_NONE;
    Codes c = openQueue(hconn_, queue, options, &hobj);
    EXPECT_EQ(c.compCode, MQCC_OK) << queue << ": reason " << c.reason;
    opened_.push_back(hobj);
    return hobj;
  }
  // Puts a request whose reply goes to `replyQueue` and reads the answer there.
  std::string ask(const std::string& queue, const std::string& text, const std::string& replyQueue) {
    MQHOBJ replies = open(replyQueue, MQOO_INPUT_AS_Q_DEF);
    MQMD md = {MQMD_DEFAULT};
    setName(md.ReplyToQ, replyQueue);
    Codes c = putText(hconn_, open(queue, MQOO_OUTPUT), text, &md);
    EXPECT_EQ(c.compCode, MQCC_OK) << "reason " << c.reason;
    std::string answer;
    c = getText(hconn_, replies, &answer, kReplyWaitMs);
    EXPECT_EQ(c.compCode, MQCC_OK) << "no answer on " << replyQueue << ": reason " << c.reason << "\n" << hatcher_.log();
    return answer;
  }
  void stop(const std::string& queue, const std::string& sessionId) {
    Codes c = putText(hconn_, open(queue, MQOO_OUTPUT), "OBJMQ_STOP:" + sessionId);
    EXPECT_EQ(c.compCode, MQCC_OK) << "reason " << c.reason;
  }

  LaunchHatcher hatcher_;
  std::string settings_;
  MQHCONN hconn_ = MQHC_UNUSABLE_HCONN;
  std::vector<MQHOBJ> opened_;
  std::vector<pid_t> started_;
  uint64_t runningAtStart_ = 0;
};

// The server's environment names its queue and the configuration's session; it gets the standard
// options only, answers a request and ends, with status 0, on the stop message of its session.
TEST_F(QueueLaunch, AQueueServerGetsItsQueueInItsEnvironmentServesAndStops) {
  const std::string queue = freshQueueName("launch");
  ASSERT_NO_FATAL_FAILURE(start({queue}));
  Status status = HQ_OK;
  pid_t pid = launch("server0", &status);
  ASSERT_GT(pid, 0) << "status 0x" << std::hex << status << "\n" << hatcher_.log();
  const std::string id = published();
  ASSERT_EQ(id.size(), 36u);
  std::map<std::string, std::string> environment = procEnvironment(pid);
  EXPECT_EQ(environment["ZELQSID"], id);
  EXPECT_EQ(environment["ZELQMGR"], kQueueManager);
  EXPECT_EQ(environment["ZELQUEUE"], queue);
  EXPECT_EQ(environment["HQ_MQ_SETTINGS"], settings_);
  EXPECT_EQ(environment.count("ZEL_SOCKET"), 0u);
  EXPECT_EQ(environment.count("ZEL_CBPROOF"), 0u);
  std::vector<std::string> argv = procFields(pid, "cmdline");
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], HQSERVER_PATH);
  EXPECT_EQ(argv[1], "--queue");
  for (const std::string& arg : argv) EXPECT_EQ(arg.rfind("-objectserver", 0), std::string::npos) << arg;

  EXPECT_EQ(ask(queue, "first request", freshQueueName("reply")), "served: first request");
  stop(queue, id);
  EXPECT_TRUE(hatcher_.awaitChildrenGone(runningAtStart_, kPatience)) << hatcher_.log();
  std::string log = hatcher_.log();
  EXPECT_EQ(occurrences(log, "[0x80bfc31f]"), 1u) << log;  // ended
  EXPECT_EQ(log.find("exit status"), std::string::npos) << log;
  EXPECT_EQ(log.find("exited with status"), std::string::npos) << log;
}

// Two queue definitions: their servers share the one published identifier, so the stop messages
// sent with it end both, not only the servers of the definition made last.
TEST_F(QueueLaunch, TheServersOfEveryQueueDefinitionStopOnThePublishedSession) {
  const std::vector<std::string> queues{freshQueueName("orders"), freshQueueName("billing")};
  ASSERT_NO_FATAL_FAILURE(start(queues));
  const std::string id = published();
  for (size_t i = 0; i < queues.size(); ++i) {
    Status status = HQ_OK;
    pid_t pid = launch("server" + std::to_string(i), &status);
    ASSERT_GT(pid, 0) << "status 0x" << std::hex << status << "\n" << hatcher_.log();
    std::map<std::string, std::string> environment = procEnvironment(pid);
    EXPECT_EQ(environment["ZELQSID"], id);
    EXPECT_EQ(environment["ZELQUEUE"], queues[i]);
    EXPECT_EQ(ask(queues[i], "to " + queues[i], freshQueueName("reply")), "served: to " + queues[i]);
  }
  for (const std::string& queue : queues) stop(queue, id);
  EXPECT_TRUE(hatcher_.awaitChildrenGone(runningAtStart_, kPatience)) << hatcher_.log();
}

// A definition without a run-as user launches as the session user, the hatcher's own: a root
// hatcher does so only when allowed to launch as root.
TEST_F(QueueLaunch, TheSessionUserMeetsTheRootRule) {
  ASSERT_NO_FATAL_FAILURE(start({freshQueueName("root")}, false));
  Status status = HQ_OK;
  pid_t pid = launch("server0", &status);
  if (geteuid() == 0) {
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(status, SHTC_E_USER_REFUSED);
    EXPECT_NE(hatcher_.log().find("[0x803fcf75]"), std::string::npos) << hatcher_.log();
  } else {
    EXPECT_GT(pid, 0) << hatcher_.log();
  }
}

}  // namespace
}  // namespace hq::launchtest
