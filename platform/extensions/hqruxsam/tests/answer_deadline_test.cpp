// A peer that owes an answer (awaitAnswer) on the real reactor: peers that never answer, or answer
// only in part, are aborted at their deadline with no entry waiting for them; an answer that comes
// whole in time drops the deadline; a prompt connection is served while many answers are owed.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

using Clock = std::chrono::steady_clock;

// The asking protocol: the hello is a framed deadline in milliseconds (decimal text), answered
// "ask?"; the answer owed is "yes." and is acknowledged "done"; after it the connection echoes.
constexpr char kQuestion[] = "ask?";
constexpr char kAnswer[] = "yes.";
constexpr char kAcknowledged[] = "done";
constexpr size_t kAnswerLength = sizeof(kAnswer) - 1;

struct AskingConversation {
  EchoConversation echo;  // first: once answered, the echo's entries serve the connection
  char answer[kAnswerLength];
  size_t got;
};

AskingConversation* askingOf(ListenerConnection* connection) {
  return reinterpret_cast<AskingConversation*>(connection->record);
}

Status askingDestroy(ConversationRecord* self) {
  auto* asking = reinterpret_cast<AskingConversation*>(self);
  Recorder* recorder = asking->echo.recorder;
  recorder->note([&] { recorder->ends++; });
  delete asking;
  return HQ_OK;
}

// Takes what came of the answer, as much as the socket holds; the deadline stays until it is whole.
void answerReport(ListenerService* listener, ListenerEvent* event) {
  ListenerConnection* connection = findFor(listener, event);
  if (!connection) return;
  AskingConversation* asking = askingOf(connection);
  uint64_t count = kAnswerLength - asking->got;
  Status status = connection->read(asking->answer + asking->got, &count, HQ_READ_NOW, 0);
  if (status != HQ_OK) return endFound(connection, status);
  Recorder* recorder = asking->echo.recorder;
  recorder->note([&] { recorder->data.append(asking->answer + asking->got, count); });
  asking->got += count;
  if (asking->got == kAnswerLength) {
    if (std::memcmp(asking->answer, kAnswer, kAnswerLength) != 0)
      return endFound(connection, HQ_E_INVALID_ARG);
    EXPECT_EQ(connection->awaitAnswer(0), HQ_OK);
    asking->echo.base.dataReady = echoDataReady;
    connection->send(kAcknowledged, sizeof(kAcknowledged) - 1, 0);
  }
  connection->release();
}

Status askingAccept(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* recorder = static_cast<Recorder*>(binding->context);
  ListenerAcceptInfo* info = connection->acceptInfo;
  uint32_t length = 0;
  if (info->count >= 4) std::memcpy(&length, info->data, 4);
  if (info->count < 4 || info->count < 4 + length) return HQ_OK;  // called again with more
  const std::string deadline(reinterpret_cast<const char*>(info->data) + 4, length);
  auto* asking = new AskingConversation{};
  asking->echo.base.destroy = askingDestroy;
  asking->echo.base.dataReady = answerReport;
  asking->echo.base.abort = echoAbort;
  asking->echo.recorder = recorder;
  connection->record = &asking->echo.base;
  connection->mode = HQ_CONV_MODE_OPERATOR;
  info->connection = nullptr;
  info->release(info);
  recorder->note([&] { recorder->taken++; });
  if (Status status = connection->send(kQuestion, sizeof(kQuestion) - 1, 0)) return status;
  return connection->awaitAnswer(uint32_t(std::stoul(deadline)));
}

// Short deadlines need looks at least as often: the stall watch looks four times per send
// time-out.
class AnswerDeadlineTest : public ListenerTest {
 protected:
  AnswerDeadlineTest() { kernelOptions_ = {"LISTENER.SENDTIMEOUT=1"}; }
  void SetUp() override {
    ListenerTest::SetUp();
    asking_.handler = askingAccept;
    asking_.context = &recorder_;
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_UUID, &asking_), HQ_OK);
    ASSERT_EQ(service_->registerHandler(HQ_PROTO_OPERATOR, &echo_.binding), HQ_OK);
    askingListener_ = listen(u"127.0.0.1", {HQ_PROTO_UUID}, &askingPort_);
    ASSERT_NE(askingListener_, nullptr);
    echoListener_ = listen(u"127.0.0.1", {HQ_PROTO_OPERATOR}, &echoPort_);
    ASSERT_NE(echoListener_, nullptr);
  }
  void TearDown() override {
    if (askingListener_) askingListener_->destroy();
    if (echoListener_) echoListener_->destroy();
    ListenerTest::TearDown();
  }

  // A connection that was asked, and owes its answer within deadlineMs from now on.
  void ask(Client& client, uint32_t deadlineMs) {
    ASSERT_EQ(client.connectTo("127.0.0.1", askingPort_), 0);
    ASSERT_TRUE(client.sendAll(framed(std::to_string(deadlineMs))));
    ASSERT_EQ(client.receive(sizeof(kQuestion) - 1), kQuestion);
  }

  int aborts() {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    return recorder_.aborts;
  }

  ProtocolBinding asking_{};
  Listener* askingListener_ = nullptr;
  Listener* echoListener_ = nullptr;
  uint16_t askingPort_ = 0;
  uint16_t echoPort_ = 0;
};

constexpr uint32_t kShortMs = 300;
// Longer than any test runs: these deadlines never pass while the test looks.
constexpr uint32_t kLongMs = 10 * 60 * 1000;

TEST_F(AnswerDeadlineTest, PeersThatNeverAnswerOrAnswerHalfAreAbortedAtTheirDeadline) {
  constexpr int kSilent = 32;
  std::vector<Client> silent(kSilent);
  Client half;
  const Clock::time_point asked = Clock::now();
  for (Client& client : silent) ask(client, kShortMs);
  ask(half, kShortMs);
  ASSERT_TRUE(half.sendAll(std::string(kAnswer, kAnswerLength / 2)));
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.aborts == kSilent + 1; }));
  // Not before the deadline: the half that was read kept it, it did not end the wait.
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(kShortMs));
  EXPECT_EQ(recorder_.data, std::string(kAnswer, kAnswerLength / 2));
  for (Client& client : silent) EXPECT_TRUE(client.sawEnd());
  EXPECT_TRUE(half.sawEnd());
  EXPECT_TRUE(recorder_.waitFor([&] { return recorder_.ends == kSilent + 1; }));
}

TEST_F(AnswerDeadlineTest, AnAnswerInTimeDropsTheDeadline) {
  Client answered;
  ask(answered, kShortMs);
  ASSERT_TRUE(answered.sendAll(std::string(kAnswer, 1)));  // in two sends: it may come in parts
  ASSERT_TRUE(answered.sendAll(kAnswer + 1));
  ASSERT_EQ(answered.receive(sizeof(kAcknowledged) - 1), kAcknowledged);
  // Once a peer asked later was aborted, the answered one's deadline has passed as well.
  Client later;
  ask(later, kShortMs);
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.aborts == 1; }));
  ASSERT_TRUE(answered.sendAll("still"));
  EXPECT_EQ(answered.receive(5), "still");
  EXPECT_EQ(aborts(), 1);
}

TEST_F(AnswerDeadlineTest, APromptConnectionIsServedWhileManyAnswersAreOwed) {
  std::vector<Client> owing(32);
  for (Client& client : owing) ask(client, kLongMs);
  Client half;
  ask(half, kLongMs);
  ASSERT_TRUE(half.sendAll(std::string(kAnswer, kAnswerLength / 2)));
  ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.data.size() == kAnswerLength / 2; }));
  // Kept open to the end, so that no close is taken for an abort.
  std::vector<Client> prompt(4), answering(4);
  for (size_t i = 0; i < prompt.size(); ++i) {
    ASSERT_EQ(prompt[i].connectTo("127.0.0.1", echoPort_), 0);
    ASSERT_TRUE(prompt[i].sendAll(framed("in")));
    EXPECT_EQ(prompt[i].receive(5), "OK:in");
    ask(answering[i], kLongMs);
    ASSERT_TRUE(answering[i].sendAll(kAnswer));
    EXPECT_EQ(answering[i].receive(sizeof(kAcknowledged) - 1), kAcknowledged);
  }
  EXPECT_EQ(aborts(), 0) << "no owed answer ended early";
  // The half answer still waits: its rest is taken and acknowledged.
  ASSERT_TRUE(half.sendAll(kAnswer + kAnswerLength / 2));
  EXPECT_EQ(half.receive(sizeof(kAcknowledged) - 1), kAcknowledged);
}

}  // namespace
}  // namespace hq::test
