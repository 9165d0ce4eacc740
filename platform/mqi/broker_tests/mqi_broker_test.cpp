// The MQI against a real broker: the private RabbitMQ node of tests/e2e/rabbitmq.py, named as
// the queue manager "HQTEST" in the settings file it exports, stopped and started through its
// control socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/mqi/broker_tests/mqi_client.h"
#include "runtime/testsupport/eventually.h"
#include "runtime/testsupport/sleeping_thread.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::mqitest {
namespace {

// Runs the MQI calls against a live broker and checks the completion and reason codes as well as
// what ends up on the queue. The fixture holds one connection per test, made in SetUp on the
// test's own thread, and tests that need a queue open one under a fresh name. Handles belong to
// the connecting thread, so work by a second client is done on another thread with its own
// connection. Outside help comes from two functions: one commands the harness to end or start the
// broker, the other deletes a queue through a separate program.
constexpr MQLONG kAll = MQOO_INPUT_SHARED | MQOO_OUTPUT | MQOO_INQUIRE;

// Evaluates the call once and keeps its codes, so a put or get in the argument is not repeated by
// the two checks. The error text is read only when a check fails. Both checks are EXPECTs, so the
// test goes on after a mismatch.
#define EXPECT_CODES(codes, cc, rc)                           \
  do {                                                        \
    Codes got_ = (codes);                                     \
    EXPECT_EQ(got_.compCode, cc) << hq::mqi::lastErrorText(); \
    EXPECT_EQ(got_.reason, rc) << hq::mqi::lastErrorText();   \
  } while (0)

// One command to the harness: "stop", "start" or "kill"; its answer line.
std::string controlBroker(const std::string& command) {
  const char* path = std::getenv("HQ_TEST_RABBIT_CONTROL");
  // Failures come back as text rather than as an assertion: callers compare the answer with "ok",
  // so this sentence or an empty answer fails there and shows up in the message.
  if (!path) return "no HQ_TEST_RABBIT_CONTROL";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays terminated even when it is
  // cut.
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) == ssize_t(line.size())) {
      // Reads byte by byte up to the newline, which is left out, so the answer compares equal to a
      // plain "ok". A connection closed early ends the loop with whatever had arrived.
      char c;
      while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
  }
  close(fd);
  return answer;
}

// Deletes a queue with amqp-tools, a client of its own: true when it exited with 0.
bool deleteQueueElsewhere(const std::string& queue) {
  std::string password;
  std::getline(std::ifstream(std::getenv("HQ_TEST_AMQP_PASSWORD_FILE")), password);
  std::string port = std::getenv("HQ_TEST_AMQP_PORT");
  std::string user = std::getenv("HQ_TEST_AMQP_USER");
  std::vector<std::string> words{"amqp-delete-queue",      "--server=127.0.0.1",
                                 "--port=" + port,         "--username=" + user,
                                 "--password=" + password, "--queue=" + queue};
  // The pointers lead into the strings of words, so words must not change or go away until the
  // program has been spawned.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // It prints the count of messages deleted; the test's output is not the place.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number instead of setting errno; when it is not 0 there is no
  // child to wait for.
  if (spawned != 0) return false;
  int status = 0;
  // A child ended by a signal has no exit status, so WIFEXITED is asked before the status is
  // compared with 0.
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds the connection a test works on. The handle is a member so that a helper given its address
// can disconnect and reconnect, and TearDown still closes whichever connection is current.
class MqiBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("HQ_MQ_SETTINGS"), nullptr) << "run under tests/e2e/rabbitmq.py";
    ASSERT_TRUE(connectQueueManager(&hconn_).compCode == MQCC_OK) << hq::mqi::lastErrorText();
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed or when a test could not reconnect; the handle is then
    // still the unusable one and there is nothing to disconnect.
    if (hconn_ != MQHC_UNUSABLE_HCONN) disconnect(&hconn_);
  }

  // A failed open is recorded but does not stop the test: the caller then goes on with the
  // unusable handle, and its later calls fail too.
  MQHOBJ open(const std::string& queue, MQLONG options = kAll) {
    MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
    EXPECT_CODES(openQueue(hconn_, queue, options, &hobj), MQCC_OK, MQRC_NONE);
    return hobj;
  }

  MQLONG depth(MQHOBJ hobj) {
    // Starts at -1 so that a failed inquiry cannot pass for an empty queue.
    MQLONG value = -1;
    EXPECT_CODES(queueDepth(hconn_, hobj, &value), MQCC_OK, MQRC_NONE);
    return value;
  }

  MQHCONN hconn_ = MQHC_UNUSABLE_HCONN;
};

TEST_F(MqiBroker, PutAndGetRoundTripWithDepth) {
  MQHOBJ hobj = open(freshQueueName("roundtrip"));
  EXPECT_EQ(depth(hobj), 0);
  MQMD sent = {MQMD_DEFAULT};
  sent.MsgType = MQMT_REQUEST;
  // setName clears the rest of the field with zeros; the check after the get compares just the 14
  // characters of this name.
  setName(sent.ReplyToQ, "hqtest.replies");
  EXPECT_CODES(putText(hconn_, hobj, "first", &sent), MQCC_OK, MQRC_NONE);
  // An empty message still counts as a message: it adds one to the depth and is got later with
  // MQCC_OK and no text, unlike an empty queue, which answers MQRC_NO_MSG_AVAILABLE.
  EXPECT_CODES(putText(hconn_, hobj, ""), MQCC_OK, MQRC_NONE);
  EXPECT_CODES(putText(hconn_, hobj, std::string(100000, 'x')), MQCC_OK, MQRC_NONE);
  EXPECT_EQ(depth(hobj), 3) << "the depth is the count of messages put";

  MQMD got = {MQMD_DEFAULT};
  std::string text;
  EXPECT_CODES(getText(hconn_, hobj, &text, -2, &got), MQCC_OK, MQRC_NONE);
  EXPECT_EQ(text, "first");
  EXPECT_EQ(got.MsgType, MQMT_REQUEST);
  EXPECT_EQ(got.Persistence, MQPER_PERSISTENT);
  EXPECT_EQ(std::string(got.ReplyToQ, 14), "hqtest.replies");
  // putText hands &sent itself to MQPUT, so the id compared here is the one the descriptor holds
  // after the put.
  EXPECT_EQ(std::memcmp(got.MsgId, sent.MsgId, sizeof got.MsgId), 0);
  EXPECT_EQ(depth(hobj), 2);
  EXPECT_CODES(getText(hconn_, hobj, &text), MQCC_OK, MQRC_NONE);
  EXPECT_EQ(text, "");
  // The default buffer of getText is 4096 bytes, too small for this message of 100000, so a larger
  // one is asked for.
  EXPECT_CODES(getText(hconn_, hobj, &text, -2, nullptr, 200000), MQCC_OK, MQRC_NONE);
  EXPECT_EQ(text, std::string(100000, 'x'));
  EXPECT_EQ(depth(hobj), 0);
  EXPECT_CODES(getText(hconn_, hobj, &text), MQCC_FAILED, MQRC_NO_MSG_AVAILABLE);
}

TEST_F(MqiBroker, HigherPriorityIsGotFirst) {
  MQHOBJ hobj = open(freshQueueName("priority"));
  // The order 1, 9, 4 tells priority apart from the alternatives: first in, first out would give
  // 1, 9, 4 and last in, first out 4, 9, 1, while priority gives 9, 4, 1. Each text is its own
  // priority, so the text alone shows which message came.
  for (MQLONG priority : {1, 9, 4}) {
    MQMD md = {MQMD_DEFAULT};
    md.Priority = priority;
    EXPECT_CODES(putText(hconn_, hobj, std::to_string(priority), &md), MQCC_OK, MQRC_NONE);
  }
  std::string text;
  for (const char* expected : {"9", "4", "1"}) {
    EXPECT_CODES(getText(hconn_, hobj, &text), MQCC_OK, MQRC_NONE);
    EXPECT_EQ(text, expected);
  }
}

TEST_F(MqiBroker, WaitIntervalIsHonoured) {
  std::string queue = freshQueueName("wait");
  MQHOBJ hobj = open(queue);
  std::string text;
  auto begin = std::chrono::steady_clock::now();
  EXPECT_CODES(getText(hconn_, hobj, &text, 300), MQCC_FAILED, MQRC_NO_MSG_AVAILABLE);
  // Only the lower bound is checked, so a slow machine cannot fail it. The steady clock keeps
  // changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300))
      << "an empty queue is waited on for the whole interval";

  // A message put by another connection during the wait is got by it.
  const pid_t getter = gettid();
  // The getter's thread id is taken before this thread starts, because gettid inside the lambda
  // would name the sender.
  std::thread sender([&] {
    // Holds the put back until the getting thread sleeps, which it is expected to do inside its
    // MQGET. Without this the message could already be on the queue when the get begins, and the
    // wait would go untested.
    hq::testing::eventually([&] { return hq::testing::threadSleeping(getter); });
    MQHCONN other = MQHC_UNUSABLE_HCONN;
    MQHOBJ out = MQHO_UNUSABLE_HOBJ;
    // The codes of these calls are not checked here; if one fails, no message arrives and the get
    // on the main thread reports it by timing out.
    connectQueueManager(&other);
    openQueue(other, queue, MQOO_OUTPUT, &out);
    putText(other, out, "late");
    disconnect(&other);
  });
  // The 30 seconds are a limit for a message that never comes, not a time the test expects to
  // spend.
  EXPECT_CODES(getText(hconn_, hobj, &text, 30000), MQCC_OK, MQRC_NONE);
  EXPECT_EQ(text, "late");
  sender.join();
}

TEST_F(MqiBroker, MessageThatDoesNotFitStaysOnTheQueue) {
  MQHOBJ hobj = open(freshQueueName("truncated"));
  EXPECT_CODES(putText(hconn_, hobj, "0123456789"), MQCC_OK, MQRC_NONE);
  std::string text;
  MQLONG length = 0;
  MQMD md = {MQMD_DEFAULT};
  MQGMO gmo = {MQGMO_DEFAULT};
  char small[4];
  Codes c;
  // MQGET is called directly because getText does not pass on the length. The buffer takes 4
  // bytes, yet the length reported is the full 10, which tells a caller how large a buffer to
  // bring.
  MQGET(hconn_, hobj, &md, &gmo, sizeof small, small, &length, &c.compCode, &c.reason);
  EXPECT_CODES(c, MQCC_WARNING, MQRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(length, 10);

  // The broker puts a message given back into the queue on its own time: waited for.
  md = MQMD_DEFAULT;
  // The descriptor is set back to its defaults first, since an id left in it by the earlier get
  // would count as one to match, which is refused with MQRC_OPTIONS_ERROR. This get again has room
  // for 4 of the 10 bytes but accepts the cut, so getText limits the reported length to 4 and
  // returns "0123".
  EXPECT_CODES(getText(hconn_, hobj, &text, 30000, &md, 4, MQGMO_ACCEPT_TRUNCATED_MSG),
               MQCC_WARNING, MQRC_TRUNCATED_MSG_ACCEPTED);
  EXPECT_EQ(text, "0123") << "a message that did not fit was given back";
  // The count is 1 because the message was handed out once before and given back; the current
  // delivery is not included.
  EXPECT_EQ(md.BackoutCount, 1);
  EXPECT_EQ(depth(hobj), 0) << "a message accepted cut is taken";
}

TEST_F(MqiBroker, GetRequestsNotOfferedAreRefusedAndTakeNothing) {
  MQHOBJ hobj = open(freshQueueName("getoptions"));
  EXPECT_CODES(putText(hconn_, hobj, "stays"), MQCC_OK, MQRC_NONE);
  // One request to be refused: set changes default structures in a single respect, so the reason
  // can be put down to that change. The lambdas capture nothing, which lets them convert to a
  // plain function pointer.
  struct Case {
    const char* name;
    void (*set)(MQMD&, MQGMO&);
    MQLONG reason;
  };
  const Case cases[] = {
      {"syncpoint", [](MQMD&, MQGMO& g) { g.Options = MQGMO_SYNCPOINT; }, MQRC_OPTIONS_ERROR},
      {"browse", [](MQMD&, MQGMO& g) { g.Options = MQGMO_BROWSE_FIRST; }, MQRC_OPTIONS_ERROR},
      {"wait interval -2",
       [](MQMD&, MQGMO& g) {
         // -1 is MQWI_UNLIMITED, so -2 is the first value below the valid range.
         g.Options = MQGMO_WAIT;
         g.WaitInterval = -2;
       },
       MQRC_WAIT_INTERVAL_ERROR},
      {"a message id to match", [](MQMD& m, MQGMO&) { m.MsgId[0] = 1; }, MQRC_OPTIONS_ERROR},
      {"a correlation id to match", [](MQMD& m, MQGMO&) { m.CorrelId[23] = 1; },
       MQRC_OPTIONS_ERROR},
      {"no MQGMO", [](MQMD&, MQGMO& g) { g.StrucId[0] = 'X'; }, MQRC_GMO_ERROR},
      {"no MQMD", [](MQMD& m, MQGMO&) { m.StrucId[0] = 'X'; }, MQRC_MD_ERROR},
  };
  for (const Case& c : cases) {
    // Both structures are made anew for every case, so that neither a change by set nor anything
    // MQGET writes carries over to the next.
    MQMD md = {MQMD_DEFAULT};
    MQGMO gmo = {MQGMO_DEFAULT};
    c.set(md, gmo);
    char buffer[16];
    MQLONG length = 0;
    Codes codes;
    MQGET(hconn_, hobj, &md, &gmo, sizeof buffer, buffer, &length, &codes.compCode, &codes.reason);
    EXPECT_EQ(codes.compCode, MQCC_FAILED) << c.name;
    EXPECT_EQ(codes.reason, c.reason) << c.name;
  }
  // Ids that are set but not matched on (version 2, MQMO_NONE) are no obstacle.
  MQMD md = {MQMD_DEFAULT};
  MQGMO gmo = {MQGMO_DEFAULT};
  md.MsgId[0] = 1;
  gmo.Version = MQGMO_VERSION_2;
  gmo.MatchOptions = MQMO_NONE;
  char buffer[16];
  MQLONG length = 0;
  Codes codes;
  // This get doubles as the proof for the loop above: only one message was put, so it can succeed
  // only if none of the refused gets removed it.
  MQGET(hconn_, hobj, &md, &gmo, sizeof buffer, buffer, &length, &codes.compCode, &codes.reason);
  EXPECT_CODES(codes, MQCC_OK, MQRC_NONE);
  EXPECT_EQ(std::string(buffer, size_t(length)), "stays") << "no refused get took the message";
}

TEST_F(MqiBroker, OpenOptionsDecideWhatAQueueIsFor) {
  std::string queue = freshQueueName("options");
  MQHOBJ hobj = MQHO_UNUSABLE_HOBJ;
  // Opening for inquiry alone does not make a queue, so a name not yet in use is unknown. The
  // handle must stay unusable after the failure.
  EXPECT_CODES(openQueue(hconn_, queue, MQOO_INQUIRE, &hobj), MQCC_FAILED,
               MQRC_UNKNOWN_OBJECT_NAME);
  EXPECT_EQ(hobj, MQHO_UNUSABLE_HOBJ);
  // The open options of the queue poller (output, inquire, set, set-all-context) make the queue.
  MQHOBJ poller = open(queue, 0x870);
  // The same options that failed above succeed now, because the poller's open made the queue.
  MQHOBJ inquiry = open(queue, MQOO_INQUIRE);
  MQHOBJ input = open(queue, MQOO_INPUT_AS_Q_DEF);
  std::string text;
  MQLONG value = 0;
  // Three handles to one queue are each tried with a call their own options left out: the rights
  // belong to the handle, not to the queue.
  EXPECT_CODES(getText(hconn_, poller, &text), MQCC_FAILED, MQRC_NOT_OPEN_FOR_INPUT);
  EXPECT_CODES(putText(hconn_, inquiry, "x"), MQCC_FAILED, MQRC_NOT_OPEN_FOR_OUTPUT);
  EXPECT_CODES(queueDepth(hconn_, input, &value), MQCC_FAILED, MQRC_NOT_OPEN_FOR_INQUIRE);
  MQLONG selector = 20;  // MQIA_Q_TYPE, not offered
  Codes c;
  MQINQ(hconn_, inquiry, 1, &selector, 1, &value, 0, nullptr, &c.compCode, &c.reason);
  EXPECT_CODES(c, MQCC_FAILED, MQRC_SELECTOR_ERROR);
  EXPECT_CODES(openQueue(hconn_, queue, MQOO_BROWSE, &hobj), MQCC_FAILED, MQRC_OPTIONS_ERROR);
  // The two input options exclude each other, so asking for both is an error although each is
  // accepted alone.
  EXPECT_CODES(openQueue(hconn_, queue, MQOO_INPUT_SHARED | MQOO_INPUT_AS_Q_DEF, &hobj),
               MQCC_FAILED, MQRC_OPTIONS_ERROR);

  MQCLOSE(hconn_, &input, MQCO_NONE, &c.compCode, &c.reason);
  EXPECT_CODES(c, MQCC_OK, MQRC_NONE);
  EXPECT_EQ(input, MQHO_UNUSABLE_HOBJ);
  MQHOBJ closed = 3;
  // MQCLOSE has overwritten input, so a handle number is written out here to show that a put on a
  // handle that is not open is refused.
  EXPECT_CODES(putText(hconn_, closed, "x"), MQCC_FAILED, MQRC_HOBJ_ERROR);
}

TEST_F(MqiBroker, QueueDeletedAfterItWasOpenedIsUnknown) {
  std::string queue = freshQueueName("deleted");
  MQHOBJ hobj = open(queue);
  // An ASSERT, because every expectation below rests on the queue being gone.
  ASSERT_TRUE(deleteQueueElsewhere(queue));
  MQLONG value = 0;
  std::string text;
  // The put has to fail visibly: a message sent to a queue that no longer exists must not be
  // reported as stored.
  EXPECT_CODES(putText(hconn_, hobj, "nowhere"), MQCC_FAILED, MQRC_UNKNOWN_OBJECT_NAME);
  EXPECT_CODES(queueDepth(hconn_, hobj, &value), MQCC_FAILED, MQRC_UNKNOWN_OBJECT_NAME);
  EXPECT_CODES(getText(hconn_, hobj, &text), MQCC_FAILED, MQRC_UNKNOWN_OBJECT_NAME);
  // The connection stays usable: the queue made again takes messages.
  MQHOBJ again = open(queue);
  EXPECT_CODES(putText(hconn_, again, "here"), MQCC_OK, MQRC_NONE);
  // The depth is 1, so the refused "nowhere" has not turned up in the new queue.
  EXPECT_EQ(depth(again), 1);
}

TEST_F(MqiBroker, ConnectionHandleBelongsToItsThread) {
  MQHCONN again = MQHC_UNUSABLE_HCONN;
  // The second connect is a warning, not a failure, and gives back the same handle; one disconnect
  // in TearDown is therefore enough.
  EXPECT_CODES(connectQueueManager(&again), MQCC_WARNING, MQRC_ALREADY_CONNECTED);
  EXPECT_EQ(again, hconn_) << "a second MQCONNX of a thread answers its connection";
  MQHCONN otherName = MQHC_UNUSABLE_HCONN;
  EXPECT_CODES(connectQueueManager(&otherName, "OTHER"), MQCC_FAILED, MQRC_ANOTHER_Q_MGR_CONNECTED);

  std::string queue = freshQueueName("threads");
  MQHOBJ hobj = open(queue);
  std::thread other([&] {
    EXPECT_CODES(putText(hconn_, hobj, "x"), MQCC_FAILED, MQRC_HCONN_ERROR);
    // MQDISC is given a copy, so the fixture's handle cannot be altered by the attempt and
    // TearDown can still use it.
    MQHCONN copy = hconn_;
    Codes c;
    MQDISC(&copy, &c.compCode, &c.reason);
    EXPECT_CODES(c, MQCC_FAILED, MQRC_HCONN_ERROR);
    MQHCONN own = MQHC_UNUSABLE_HCONN;
    EXPECT_CODES(connectQueueManager(&own), MQCC_OK, MQRC_NONE);
    EXPECT_NE(own, hconn_);
    disconnect(&own);
    EXPECT_EQ(own, MQHC_UNUSABLE_HCONN);
  });
  other.join();
  // Shows two things: the other thread's put left no message, and neither of its disconnects ended
  // this thread's connection.
  EXPECT_EQ(depth(hobj), 0);
}

TEST_F(MqiBroker, WrongPasswordIsNotAuthorized) {
  testing::TempFile password("not-the-password\n");
  const char* port = std::getenv("HQ_TEST_AMQP_PORT");
  const char* user = std::getenv("HQ_TEST_AMQP_USER");
  ASSERT_TRUE(port && user);
  testing::TempFile settings(std::string("[qmgr WRONG]\nhost=127.0.0.1\nport=") + port +
                             "\nuser=" + user + "\npassword-file=" + password.path() + "\n");
  // Copied into a string because setenv may invalidate the pointer getenv returned. The value is
  // put back after the join, since the SetUp of later tests connects through it.
  std::string kept = std::getenv("HQ_MQ_SETTINGS");
  setenv("HQ_MQ_SETTINGS", settings.path().c_str(), 1);
  // The connect needs a thread without a connection: on this one, which is connected to "HQTEST",
  // another name would answer MQRC_ANOTHER_Q_MGR_CONNECTED before any password counted.
  std::thread other([] {
    MQHCONN hconn = MQHC_UNUSABLE_HCONN;
    EXPECT_CODES(connectQueueManager(&hconn, "WRONG"), MQCC_FAILED, MQRC_NOT_AUTHORIZED);
    EXPECT_EQ(hconn, MQHC_UNUSABLE_HCONN);
  });
  other.join();
  setenv("HQ_MQ_SETTINGS", kept.c_str(), 1);
}

// The broker ends under a connection (stopped as an operator would, or killed): every call on
// the connection fails as broken, a new connection finds no queue manager, and the messages put
// and confirmed are all there once it is back.
void brokerEndsAndComesBack(MQHCONN* hconn, MQHOBJ hobj, const std::string& queue,
                            const char* how) {
  for (int i = 0; i < 20; ++i)
    EXPECT_CODES(putText(*hconn, hobj, "kept " + std::to_string(i)), MQCC_OK, MQRC_NONE);
  // An ASSERT here leaves just this helper. It is the last call of both tests, so nothing runs on
  // afterwards with a broker in the wrong state.
  ASSERT_EQ(controlBroker(how), "ok");
  MQLONG value = 0;
  EXPECT_CODES(queueDepth(*hconn, hobj, &value), MQCC_FAILED, MQRC_CONNECTION_BROKEN);
  EXPECT_CODES(putText(*hconn, hobj, "lost"), MQCC_FAILED, MQRC_CONNECTION_BROKEN);
  // The broken connection must be given up before a new one is tried, since a thread that still
  // holds one is answered with that one.
  disconnect(hconn);
  EXPECT_EQ(*hconn, MQHC_UNUSABLE_HCONN);
  EXPECT_CODES(connectQueueManager(hconn), MQCC_FAILED, MQRC_Q_MGR_NOT_AVAILABLE);

  ASSERT_EQ(controlBroker("start"), "ok");
  ASSERT_EQ(connectQueueManager(hconn).compCode, MQCC_OK) << hq::mqi::lastErrorText();
  MQHOBJ reopened = MQHO_UNUSABLE_HOBJ;
  // Opened for inquiry first, which does not make a queue: the durable queue itself is back.
  EXPECT_CODES(openQueue(*hconn, queue, MQOO_INQUIRE, &reopened), MQCC_OK, MQRC_NONE);
  // Reopened with all options, because the handle from the inquiry could not be used for the gets
  // below.
  EXPECT_CODES(openQueue(*hconn, queue, kAll, &reopened), MQCC_OK, MQRC_NONE);
  EXPECT_CODES(queueDepth(*hconn, reopened, &value), MQCC_OK, MQRC_NONE);
  // Exactly 20 also means that the put refused as broken, "lost", was not stored.
  EXPECT_EQ(value, 20) << "every confirmed message outlives the broker";
  std::string text;
  // The messages share the default priority, so they must come back in the order they were put,
  // from "kept 0" to "kept 19".
  for (int i = 0; i < 20; ++i) {
    EXPECT_CODES(getText(*hconn, reopened, &text), MQCC_OK, MQRC_NONE);
    EXPECT_EQ(text, "kept " + std::to_string(i));
  }
}

TEST_F(MqiBroker, BrokerStoppedMidRunLosesNoMessage) {
  std::string queue = freshQueueName("stopped");
  // The address of hconn_ is passed so that the new connection ends up in the fixture, where
  // TearDown closes it.
  brokerEndsAndComesBack(&hconn_, open(queue), queue, "stop");
}

TEST_F(MqiBroker, BrokerKilledMidRunLosesNoMessage) {
  std::string queue = freshQueueName("killed");
  MQHOBJ hobj = open(queue);
  // The broker writes a new queue's definition to disk a moment after it answered the
  // declaration: a kill within that moment was seen to lose the queue with what it held, which
  // no client can prevent (docs/queues.md). The crash here comes after it.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  brokerEndsAndComesBack(&hconn_, hobj, queue, "kill");
}

}  // namespace
}  // namespace hq::mqitest
