/*
 * Plays the MQ layer for the poll tests: plain functions matching the call table record what they
 * are given and answer from the FakeQueue that current points to. They get no context argument, so
 * SetUp() has to set current before a poll runs, and TearDown() clears it. The answers also steer
 * the routine, by posting the wake event or raising pollStopRequested, which is how a whole poll
 * can run on the test's own thread. SetUp() also builds the model, events and settings the routine
 * reads.
 */
#include "algorithms/queueprovider/tests/poll_fixture.h"

#include <cstring>

#include "algorithms/queueprovider/mq_poll_queue.h"
#include "hatcher/config/logical_server_def.h"

namespace hq::testing {
namespace {

// A name that fills its field has no zero after it, so the search for the end is bounded by the
// field's size.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void answer(const MqAnswer& answer, PMQLONG compCode, PMQLONG reason) {
  *compCode = answer.compCode;
  *reason = answer.reason;
}

void fakeConnx(PMQCHAR qmgr, PMQCNO cno, PMQHCONN hconn, PMQLONG compCode, PMQLONG reason) {
  FakeQueue* q = FakeQueue::current;
  q->calls.push_back("MQCONNX");
  q->qmgr = fieldText(qmgr, MQ_Q_MGR_NAME_LENGTH);
  // Options and channel definition are copied, since the routine's own records need not outlive
  // the poll. The pointers inside the copied options must not be followed afterwards.
  q->cno = *cno;
  q->clientChannel = cno->ClientConnPtr != nullptr;
  if (cno->ClientConnPtr) q->cd = *cno->ClientConnPtr;
  q->startedAtConnx.push_back(q->instance->started.load());
  const char16_t* access = mqServerOf(q->instance)->definition->logicalServer->lastAccessStatus;
  q->accessAtConnx.push_back(access ? access : u"");
  *hconn = 7;
  MqAnswer next = q->connx;
  if (!q->connxAnswers.empty()) {
    next = q->connxAnswers.front();
    q->connxAnswers.pop_front();
  }
  answer(next, compCode, reason);
  // This call has already added its entry, so the size is the number of the present MQCONNX,
  // counted from 1; it never equals a stopAtConnx of 0.
  size_t made = q->startedAtConnx.size();
  if (made == q->stopAtConnx) q->instance->pollStopRequested.store(1);
  q->instance->wakeupEvent->hqEventPost(0);
}

void fakeOpen(MQHCONN hconn, PMQOD od, MQLONG options, PMQHOBJ hobj, PMQLONG compCode, PMQLONG reason) {
  FakeQueue* q = FakeQueue::current;
  q->calls.push_back("MQOPEN");
  // 7 is the connection handle fakeConnx() gives out and 3 the object handle of fakeOpen(); the
  // calls that follow check that they get them back.
  EXPECT_EQ(hconn, 7);
  q->queue = fieldText(od->ObjectName, sizeof od->ObjectName);
  q->openOptions = options;
  *hobj = 3;
  answer(q->open, compCode, reason);
}

void fakeInq(MQHCONN hconn, MQHOBJ hobj, MQLONG selectorCount, PMQLONG selectors, MQLONG intAttrCount,
             PMQLONG intAttrs, MQLONG charAttrLength, PMQCHAR charAttrs, PMQLONG compCode, PMQLONG reason) {
  FakeQueue* q = FakeQueue::current;
  q->calls.push_back("MQINQ");
  EXPECT_EQ(hconn, 7);
  EXPECT_EQ(hobj, 3);
  EXPECT_EQ(selectorCount, 1);
  EXPECT_EQ(selectors[0], MQIA_CURRENT_Q_DEPTH);
  EXPECT_EQ(intAttrCount, 1);
  EXPECT_EQ(charAttrLength, 0);
  EXPECT_EQ(charAttrs, nullptr);
  // Taken before the answer is given, so these show what the routine had done by this inquiry; the
  // effect of an answer shows at the next one.
  q->sessionsAtInquiry.push_back(q->instance->sessionCount.get());
  q->launchesAtInquiry.push_back(q->callbacks->launches.size());
  q->stopsAtInquiry.push_back(q->callbacks->stops.size());
  DepthAnswer next;
  // Holds only when depths has run out: a listed answer replaces the whole struct, thenStop
  // included. Without it a test with too few answers would poll on.
  next.thenStop = true;
  if (!q->depths.empty()) {
    next = q->depths.front();
    q->depths.pop_front();
  }
  intAttrs[0] = next.depth;
  answer(next.codes, compCode, reason);
  // The flag is raised before the event is posted, so the woken routine finds the stop already
  // there.
  if (next.thenStop) q->instance->pollStopRequested.store(1);
  q->instance->wakeupEvent->hqEventPost(0);
}

void fakePut(MQHCONN hconn, MQHOBJ hobj, PMQMD md, PMQPMO pmo, MQLONG length, PMQVOID buffer,
             PMQLONG compCode, PMQLONG reason) {
  FakeQueue* q = FakeQueue::current;
  q->calls.push_back("MQPUT");
  EXPECT_EQ(hconn, 7);
  EXPECT_EQ(hobj, 3);
  // Copied by length, as the buffer belongs to the caller and no terminator can be counted on.
  q->puts.push_back({*md, *pmo, std::string(static_cast<const char*>(buffer), size_t(length))});
  MqAnswer next = q->put;
  if (!q->putAnswers.empty()) {
    next = q->putAnswers.front();
    q->putAnswers.pop_front();
  }
  answer(next, compCode, reason);
}

void fakeClose(MQHCONN hconn, PMQHOBJ hobj, MQLONG options, PMQLONG compCode, PMQLONG reason) {
  FakeQueue* q = FakeQueue::current;
  q->calls.push_back("MQCLOSE");
  EXPECT_EQ(hconn, 7);
  EXPECT_EQ(*hobj, 3);
  EXPECT_EQ(options, MQCO_NONE);
  answer(q->close, compCode, reason);
}

void fakeDisc(PMQHCONN hconn, PMQLONG compCode, PMQLONG reason) {
  FakeQueue* q = FakeQueue::current;
  q->calls.push_back("MQDISC");
  EXPECT_EQ(*hconn, 7);
  answer(q->disc, compCode, reason);
  // The count falls to 0 before the post, so a routine waiting for its sessions wakes to find none
  // left instead of sitting out the kill wait.
  if (q->sessionsEndAtDisconnect) {
    q->instance->sessionCount.value.store(0);
    q->instance->wakeupEvent->hqEventPost(0);
  }
}

const char* fakeErrorText() { return "as the test asked"; }

}  // namespace

FakeQueue* FakeQueue::current = nullptr;

const MqCalls& FakeQueue::calls_table() {
  // The functions are matched to the members of MqCalls by position, so their order here has to
  // follow the struct.
  static constexpr MqCalls kCalls{fakeConnx, fakeOpen, fakeInq, fakePut, fakeClose, fakeDisc, fakeErrorText};
  return kCalls;
}

void PollTest::SetUp() {
  LbModelTest::SetUp();
  algorithm.logger = &algorithmLogger;
  cluster = model().cluster(u"MQPollingCluster_1", model().logicalServer(u"LS1", u"MQPollingCluster_1"),
                            LB_PEER_OBJECT_HATCHER, &algorithm);
  LbMachine* machine = model().machine(u"h1", true);
  LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561, true);
  // This cast and the one for the instance below rely on the cluster using QueueTestAlgorithm,
  // which allocates an MqServer and an MqConnInst.
  server = static_cast<MqServer*>(model().server(cluster, u"Orders", host));
  LbEndpoint* endpoint = model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 0);
  LbPeer* peer = model().peer(cluster, machine, host, true);
  instance = static_cast<MqConnInst*>(model().instance(endpoint, peer));
  withProcessList(instance);
  instance->sessionCount.init();
  instance->wakeupEvent = kernel.hqEventCreate(nullptr, &sink, "ThreadWakeupEvent");
  processor.connUuidMap = kernel.hqMapCreate(nullptr, &sink, "ConnUUIDMap");
  processor.connUuidMap->hqMapSetEntryDestroy(lbMapValueFree, nullptr);
  processor.timerWakeEvent = kernel.hqEventCreate(nullptr, &sink, "TimerWake");
  processor.hatcherCallbacks = &callbacks;

  settings = &server->settings;
  // The settings keep plain pointers into these strings, which are fixture members so that they
  // last through the poll.
  settings->queueManager = queueManagerText.data();
  settings->queue = queueText.data();
  settings->pollingTimeoutMs = 2000;
  settings->pollingKillTimeoutMs = 30000;
  settings->minimumSessions = 2;
  settings->threshold = 10;
  publishSessionId(u"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

  queue.instance = instance;
  queue.callbacks = &callbacks;
  FakeQueue::current = &queue;
}

void PollTest::TearDown() {
  FakeQueue::current = nullptr;
  // A test that removed the value itself clears published, so it is not removed a second time.
  if (published) kernel.hqNamedValueRemove(u"SRVHATCH.INSTANCE", 17);
  releaseProcessLists();
  processor.connUuidMap->release();
  processor.connUuidMap = nullptr;
  processor.timerWakeEvent->release();
  processor.timerWakeEvent = nullptr;
  instance->wakeupEvent->release();
  instance->wakeupEvent = nullptr;
  LbModelTest::TearDown();
}

Status PollTest::runPoll(bool clientConnection) {
  instance->wakeupEvent->hqEventPost(0);
  return mqtsPollQueue(instance, MqPollMode{&FakeQueue::calls_table(), clientConnection});
}

void PollTest::publishSessionId(const std::u16string& id) {
  // 17 is the length of the name in characters, while the value's length is in bytes: an id of 36
  // characters makes 72.
  ASSERT_EQ(kernel.hqNamedValueSet(u"SRVHATCH.INSTANCE", 17, 1, HQ_NV_TEXT, id.data(),
                                   id.size() * sizeof(char16_t), 0, 0),
            HQ_OK);
  // Reached only if the value was set, since ASSERT_EQ returns from the function when it fails;
  // TearDown() relies on that.
  published = true;
}

std::vector<std::string> PollTest::callsOf(const char* name) const {
  std::vector<std::string> out;
  for (const std::string& call : queue.calls)
    if (call == name) out.push_back(call);
  return out;
}

}  // namespace hq::testing
