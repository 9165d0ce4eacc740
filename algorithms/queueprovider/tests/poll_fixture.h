// A polling cluster of one local hatcher whose queue is played by a table of MQ calls: each call
// answers as the case sets (completion and reason codes, the depth of each inquiry) and is
// recorded with what it was given. Launches and stops go to a core that records them. The poll
// routine runs on the test's thread; the depth answers drive it (an answer wakes the routine for
// its next poll, or asks it to stop), so nothing waits for PollingTimeout.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "algorithms/pickqueue/mq_polling.h"
#include "algorithms/queueprovider/mq_calls.h"
#include "balancer/algsupport/tests/connection_fixture.h"

namespace hq::testing {

// Allocates the polling records, so the routine finds its settings and events.
class QueueTestAlgorithm final : public LbRecordingAlgorithm {
 public:
  explicit QueueTestAlgorithm(LbProcessor* owner) : LbRecordingAlgorithm(owner) {
    flags = LBALG_PRESTART | LBALG_POLLING;
  }
  LbServer* allocServer() override { return lbPoolNew<MqServer>(processor->pool); }
  LbConnInst* allocConnInst() override { return lbPoolNew<MqConnInst>(processor->pool); }
};

struct MqAnswer {
  MQLONG compCode = MQCC_OK;
  MQLONG reason = MQRC_NONE;
};

// One depth inquiry's answer, and what happens after it: the routine is woken for its next poll,
// or asked to stop.
struct DepthAnswer {
  MQLONG depth = 0;
  MqAnswer codes;
  bool thenStop = false;
};

struct StopPut {
  MQMD md;
  MQPMO pmo;
  std::string body;
};

class FakeQueue {
 public:
  // Answers of the calls; depths answer the inquiries in order, and an inquiry past them stops.
  MqAnswer connx, open, put, close, disc;
  // Answered by MQCONNX first, in order, before connx; each MQCONNX wakes the routine for its next
  // step. After the stopAtConnx-th MQCONNX (from 1; 0: never) a stop is asked for.
  std::deque<MqAnswer> connxAnswers;
  size_t stopAtConnx = 0;
  // Answered by MQPUT first, in order, before put.
  std::deque<MqAnswer> putAnswers;
  std::deque<DepthAnswer> depths;
  // Sessions that end once the queue manager is let go (as servers that read their stop
  // messages would), waking the routine.
  bool sessionsEndAtDisconnect = true;

  // What the calls were given.
  std::vector<std::string> calls;
  MQCNO cno{};
  MQCD cd{};
  bool clientChannel = false;
  std::string qmgr;
  std::string queue;
  MQLONG openOptions = 0;
  std::vector<StopPut> puts;
  // Sessions and launches seen at each inquiry.
  std::vector<int64_t> sessionsAtInquiry;
  std::vector<size_t> launchesAtInquiry;
  std::vector<size_t> stopsAtInquiry;
  // At each MQCONNX: whether the queue read as open, and the logical server's last access ("" when
  // none was recorded).
  std::vector<uint8_t> startedAtConnx;
  std::vector<std::u16string> accessAtConnx;

  MqConnInst* instance = nullptr;
  RecordingCallbacks* callbacks = nullptr;

  static const MqCalls& calls_table();
  static FakeQueue* current;
};

class PollTest : public LbModelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the routine on this thread with the fake queue, woken at once for its first poll.
  Status runPoll(bool clientConnection = false);
  // The session id published for the configuration's queue servers.
  void publishSessionId(const std::u16string& id);
  // Catalogue messages of the algorithm's logger.
  std::vector<Logged> logged(uint32_t msgId) const { return messages(algorithmLogger, msgId); }
  std::vector<std::string> callsOf(const char* name) const;

  QueueTestAlgorithm algorithm{&processor};
  RecordingCallbacks callbacks;
  RecordingLogger algorithmLogger{LOG_ALL, lbRenderMessage};
  FakeQueue queue;
  LbCluster* cluster = nullptr;
  MqServer* server = nullptr;
  MqConnInst* instance = nullptr;
  MqQueueSettings* settings = nullptr;
  std::u16string queueManagerText = u"QM1";
  std::u16string queueText = u"WORK.IN";
  bool published = false;
};

}  // namespace hq::testing
