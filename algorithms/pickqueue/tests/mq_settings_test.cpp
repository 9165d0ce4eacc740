// A polling server's queue settings from its metadata entries, their items (published by the
// recount, withdrawn at teardown), the capacity recount, the provider chosen by transport and
// host, and the instance records.
#include <gtest/gtest.h>

#include "algorithms/pickqueue/tests/mq_fixture.h"
#include "platform/rux/statistics_service.h"

namespace hq::testing {
namespace {

// Renders an unset setting as "(null)", so a null pointer and an empty string compare differently
// and a failed check prints readable text.
std::u16string textOf(const char16_t* text) { return text ? std::u16string(text) : u"(null)"; }

TEST_F(MqPollingTest, EntriesSetTheQueueSettings) {
  // The fixture passes each entry to setServerProperty and expects HQ_OK, so the unknown id 4242
  // also shows that a foreign keyword is passed over without an error.
  LbCluster* c = cluster(u"Orders", {{Entry(kWait, 30), Entry(kKillWait, 5), Entry(kManager, u"QM1"),
                                      Entry(kQueue, u"WORK.IN"), Entry(kMaximum, 4), Entry(kMinimum, 2),
                                      Entry(kThreshold, 10), Entry(kHost, u"mqhost"), Entry(kPort, 1414),
                                      Entry(kChannel, u"SVRCONN"), Entry(kCipher, u"TLS_AES"),
                                      Entry(kKeyRep, u"/keys/r"), Entry::flag(kPublic, true),
                                      Entry(kJmsDest, u"jms/q"), Entry(kConnOpts, u"opt=1"),
                                      Entry(4242, u"not a queue setting")}});
  const MqQueueSettings& s = server(c, 0)->settings;
  // Both waits are given in seconds and stored in milliseconds: 30 becomes 30000 and 5 becomes
  // 5000.
  EXPECT_EQ(s.pollingTimeoutMs, 30000);
  EXPECT_EQ(s.pollingKillTimeoutMs, 5000);
  EXPECT_EQ(textOf(s.queueManager), u"QM1");
  EXPECT_EQ(textOf(s.queue), u"WORK.IN");
  EXPECT_EQ(s.maximumSessions, 4);
  EXPECT_EQ(s.minimumSessions, 2);
  EXPECT_EQ(s.threshold, 10);
  EXPECT_EQ(textOf(s.hostName), u"mqhost");
  EXPECT_EQ(s.port, 1414);
  EXPECT_EQ(textOf(s.channel), u"SVRCONN");
  EXPECT_EQ(textOf(s.cipherSpec), u"TLS_AES");
  EXPECT_EQ(textOf(s.sslKeyRep), u"/keys/r");
  EXPECT_EQ(s.queueIsPublic, 1);
  EXPECT_EQ(textOf(s.jmsDest), u"jms/q");
  EXPECT_EQ(textOf(s.connOpts), u"opt=1");
  // Settings with no entry stay null instead of becoming empty strings.
  EXPECT_EQ(textOf(s.transportProtocol), u"(null)");
  EXPECT_EQ(textOf(s.queuePath), u"(null)");
}

TEST_F(MqPollingTest, EverySpellingOfMqSeriesIsStoredAsWebsphere) {
  struct Case {
    const char16_t* given;
    const char16_t* stored;
    uint8_t serverInterface;
  };
  // The match ignores case, and the "-c" suffix decides the server interface: "MQSeries" turns it
  // on, "MQSeries-C" leaves it off. Any other protocol keeps its given spelling, so "Websphere" is
  // not upper-cased, and it does not turn the interface on by itself.
  const Case cases[] = {
      {u"mqseries", u"WEBSPHERE", 1},
      {u"MQSeries", u"WEBSPHERE", 1},
      {u"mqseries-c", u"WEBSPHERE", 0},
      {u"MQSeries-C", u"WEBSPHERE", 0},
      {u"Websphere", u"Websphere", 0},
      {u"MSMQ", u"MSMQ", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.given, k.given + std::char_traits<char16_t>::length(k.given)));
    // Each pass adds another cluster. The fixture gives it the next id (LS1, LS2 and so on) and
    // keeps them all until TearDown.
    LbCluster* c = cluster(u"Orders", {{Entry(kTransport, k.given)}});
    EXPECT_EQ(textOf(server(c, 0)->settings.transportProtocol), k.stored);
    EXPECT_EQ(server(c, 0)->settings.useServerInterface, k.serverInterface);
  }
}

TEST_F(MqPollingTest, AValueOfAnotherKindThanItsKeywordsIsIgnored) {
  // Text for a number, a number for text, and a plain number where a boolean is due; Entry::flag
  // would have made the last one valid. The fixture still expects HQ_OK for each of them.
  LbCluster* c = cluster(u"Orders", {{Entry(kWait, u"30"), Entry(kQueue, 7), Entry(kPublic, 1)}});
  const MqQueueSettings& s = server(c, 0)->settings;
  EXPECT_EQ(s.pollingTimeoutMs, 0);
  EXPECT_EQ(s.queue, nullptr);
  EXPECT_EQ(s.queueIsPublic, 0);
  // An ignored value must not be marked as given either, since the recount publishes the given
  // settings.
  EXPECT_EQ(server(c, 0)->itemGiven, 0u);
}

TEST_F(MqPollingTest, ACopyThePoolCannotMakeIsOutOfMemory) {
  LbCluster* c = cluster(u"Orders", {{}});
  Entry queue(kQueue, u"WORK.IN");
  // Armed only after the cluster is built, because the fixture allocates from the same pool. The
  // entry keeps its words in its own string, so the allocation that fails is the setting's copy.
  pool.failAllocation(1);
  EXPECT_EQ(algorithmOf(c)->setServerProperty(ctx, &queue.entry, server(c, 0)), HQ_E_NOMEM);
  EXPECT_EQ(server(c, 0)->settings.queue, nullptr);
}

// An owned copy of one reading, so that a whole listing can be compared by value after the service
// has finished calling the reader.
struct Shown {
  std::u16string name;
  uint32_t kind;
  int64_t count;
  std::u16string text;
  bool operator==(const Shown&) const = default;
};

class Collect final : public StatisticsReader {
 public:
  void item(const StatisticsReading& r) override {
    // Name and text are copied by their lengths, with no reliance on a terminator. A null text
    // becomes an empty string, so the expected lists cannot tell the two apart.
    seen.push_back({std::u16string(r.name, r.nameLength), r.kind, r.count,
                    r.text ? std::u16string(r.text, r.textLength) : u""});
  }
  std::vector<Shown> seen;
};

// Gives the processor a statistics service to publish to. TearDown runs before the members are
// destroyed, so clusters torn down there can still withdraw their items from it.
class MqItemsTest : public MqPollingTest {
 protected:
  void SetUp() override {
    MqPollingTest::SetUp();
    processor.statistics = &service;
    processor.adminObject = &component;
  }
  // Takes a fresh listing on each call, so a test can compare the state before a recount, after it
  // and after teardown. The 11 is the length of "Information".
  std::vector<Shown> shown() {
    Collect reader;
    EXPECT_EQ(service.listItems(&component, ctx, u"Information", 11, &reader), HQ_OK);
    return reader.seen;
  }

  rux::StatisticsService service;
  // Its address ties the two sides together: the processor publishes under it and shown() lists by
  // it.
  CompRef component{};
};

TEST_F(MqItemsTest, GivenSettingsArePublishedByTheRecountAndWithdrawnAtTeardown) {
  // Seven settings are given but five items are expected: the host and the server interface are
  // stored without being published.
  LbCluster* c = cluster(u"Orders", {{Entry(kTransport, u"mqseries"), Entry(kWait, 30), Entry(kQueue, u"WORK.IN"),
                                      Entry(kMaximum, 3), Entry::flag(kPublic, true), Entry(kHost, u"h1"),
                                      Entry::flag(kServerInterface, true)}});
  EXPECT_TRUE(shown().empty()) << "nothing is published while the server is built";
  ASSERT_EQ(algorithmOf(c)->recountCapacity(c), HQ_OK);
  std::vector<Shown> items = shown();
  // A name is built from the cluster's name, the server's id and the setting, with QA being the
  // fixture's first server. For QueueIsPublic only the name and kind are checked, as Shown has no
  // field for a boolean.
  EXPECT_EQ(items, (std::vector<Shown>{
                       {u"LogicalServer.Orders.QA.MaximumSessions", 4, 3, u""},
                       {u"LogicalServer.Orders.QA.PollingTimeout", 4, 30000, u""},
                       {u"LogicalServer.Orders.QA.Queue", 7, 0, u"WORK.IN"},
                       {u"LogicalServer.Orders.QA.QueueIsPublic", 0, 0, u""},
                       {u"LogicalServer.Orders.QA.TransportProtocol", 7, 0, u"WEBSPHERE"},
                   }));
  EXPECT_EQ(server(c, 0)->items[0].descriptionId, 0u) << "PollingKillTimeout was not given";
  ASSERT_EQ(algorithmOf(c)->recountCapacity(c), HQ_OK);
  EXPECT_EQ(shown().size(), 5u) << "a second recount publishes nothing twice";
  EXPECT_EQ(teardown(c), HQ_OK);
  EXPECT_TRUE(shown().empty());
  // Teardown also drops the copied strings and nulls their pointers, while the server record
  // itself can still be read.
  EXPECT_EQ(server(c, 0)->settings.queue, nullptr);
  EXPECT_EQ(server(c, 0)->settings.transportProtocol, nullptr);
}

TEST_F(MqItemsTest, EachSettingHasItsItemNameAndDescription) {
  // All 21 queue keywords are given, including a false flag: being given is what makes an item
  // appear, not its value.
  LbCluster* c = cluster(u"Orders", {{Entry(kKillWait, 1), Entry(kManager, u"m"), Entry(kQueue, u"q"),
                                      Entry(kMaximum, 1), Entry(kThreshold, 1), Entry(kTransport, u"JMS"),
                                      Entry(kWait, 1), Entry(kMinimum, 1), Entry(kPath, u"p"),
                                      Entry::flag(kPublic, false), Entry(kChannel, u"c"), Entry(kCipher, u"c"),
                                      Entry(kKeyRep, u"k"), Entry(kJmsConnFac, u"f"), Entry(kJmsDest, u"d"),
                                      Entry(kJndiFactory, u"i"), Entry(kJndiUrl, u"u"), Entry(kConnOpts, u"o"),
                                      Entry(kHost, u"h"), Entry(kPort, 1), Entry::flag(kServerInterface, true)}});
  ASSERT_EQ(algorithmOf(c)->recountCapacity(c), HQ_OK);
  // The order matters: row i is compared with items[i], so the table has to follow the order of
  // the server's item array.
  const std::pair<const char16_t*, uint32_t> expected[] = {
      {u"PollingKillTimeout", LB_PROP_POLLING_KILL_TIMEOUT}, {u"QueueManager", LB_PROP_QUEUE_MANAGER},
      {u"Queue", LB_PROP_QUEUE}, {u"MaximumSessions", LB_PROP_MAXIMUM_SESSIONS},
      {u"Threshold", LB_PROP_THRESHOLD}, {u"TransportProtocol", LB_PROP_TRANSPORT_PROTOCOL},
      {u"PollingTimeout", LB_PROP_POLLING_TIMEOUT}, {u"MinimumSessions", LB_PROP_MINIMUM_SESSIONS},
      {u"QueuePath", LB_PROP_QUEUE_PATH}, {u"QueueIsPublic", LB_PROP_QUEUE_IS_PUBLIC},
      {u"Channel", LB_PROP_CHANNEL}, {u"CipherSpec", LB_PROP_CIPHER_SPEC}, {u"SSLKeyRep", LB_PROP_SSL_KEY_REP},
      {u"JMSConnFac", LB_PROP_JMS_CONN_FAC}, {u"JMSDest", LB_PROP_JMS_DEST},
      {u"JNDIICtxtFac", LB_PROP_JNDI_CTXT_FAC}, {u"JNDIProvURL", LB_PROP_JNDI_PROV_URL},
      {u"ConnOpts", LB_PROP_CONN_OPTS},
  };
  // Stops the build when an item is added or removed without a matching row here.
  static_assert(std::size(expected) == kMqStatItemCount);
  EXPECT_EQ(shown().size(), std::size(expected)) << "the host, port and server interface are not shown";
  for (size_t i = 0; i < std::size(expected); ++i) {
    const LbStatItem& item = server(c, 0)->items[i];
    EXPECT_EQ(std::u16string(item.name, item.nameLength), u"LogicalServer.Orders.QA." + std::u16string(expected[i].first));
    EXPECT_EQ(item.descriptionId, expected[i].second);
  }
}

TEST_F(MqPollingTest, CapacityIsTheSumOfLimitedMaximumsAndTheCountOfLocalInstances) {
  // Only the first server adds to the sum: 0 and -2 set no limit, and the 5 belongs to the
  // instance made remote below. The sum is therefore 3, and the count of local instances (servers
  // 0 to 2) is also 3.
  LbCluster* c = cluster(u"Orders", {{Entry(kMaximum, 3)}, {Entry(kMaximum, 0)}, {Entry(kMaximum, -2)},
                                     {Entry(kMaximum, 5)}});
  // Has to precede the recount, which reads the state; the fixture creates each instance idle.
  instance(c, 3)->state = LB_INST_REMOTE;
  ASSERT_EQ(algorithmOf(c)->recountCapacity(c), HQ_OK);
  EXPECT_EQ(c->possibleServers.get(), 3);
  EXPECT_EQ(c->possibleClients.get(), 3);
  EXPECT_EQ(c->possibleServersLocal.get(), 3);
  EXPECT_EQ(c->possibleClientsLocal.get(), 3);
}

TEST_F(MqPollingTest, TheProviderFollowsTheTransportAndTheQueueHost) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char16_t* module;
    bool warned;
  };
  // "H1" against machine "h1" shows that host names match without regard to case. The websphere
  // case names the local host and still gets the client module, because without the server
  // interface the host is not looked at, so there is no warning either.
  const Case cases[] = {
      {"mqseries, queue on the peer's host", {Entry(kTransport, u"mqseries"), Entry(kHost, u"H1")}, MQ_PROVIDER_LOCAL, false},
      {"mqseries, no queue host", {Entry(kTransport, u"MQSeries")}, MQ_PROVIDER_LOCAL, false},
      {"mqseries, queue on another host", {Entry(kTransport, u"MQSeries"), Entry(kHost, u"mq.elsewhere")},
       MQ_PROVIDER_CLIENT, true},
      {"websphere without the server interface", {Entry(kTransport, u"websphere"), Entry(kHost, u"h1")},
       MQ_PROVIDER_CLIENT, false},
      {"mqseries-c", {Entry(kTransport, u"MQSeries-C")}, MQ_PROVIDER_CLIENT, false},
      {"jms", {Entry(kTransport, u"jms")}, MQ_PROVIDER_JMS, false},
      {"msmq", {Entry(kTransport, u"MSMQ")}, nullptr, false},
      {"no transport", {}, nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<Entry> entries = k.entries;
    // Added to every case because the warning names the queue manager.
    entries.emplace_back(kManager, u"QM1");
    // Cleared per case, or a warning from an earlier one would be counted again.
    algorithmLogger.records.clear();
    LbCluster* c = cluster(u"Orders", {entries});
    const char16_t* module = mqProviderModule(algorithmOf(c), instance(c, 0));
    EXPECT_EQ(textOf(module), textOf(k.module));
    std::vector<Logged> warnings = messages(algorithmLogger, LB_MSG_MQ_PROVIDER);
    if (k.warned) {
      // QA is the server's name and QM1 the manager added above, in the order mqProviderModule
      // passes them.
      EXPECT_EQ(warnings, (std::vector<Logged>{{LOG_WARN, u" QA QM1"}}));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(MqPollingTest, AnInstanceGetsItsThreeEventsAndLogsThem) {
  LbCluster* c = cluster(u"Orders", {{}});
  MqConnInst* made = instance(c, 0);
  EXPECT_TRUE(made->startEvent && made->endEvent && made->wakeupEvent);
  EXPECT_EQ(made->sessionCount.marker, LB_COUNTER_MARKER);
  std::vector<std::u16string> trace = logged(LOG_TRACE);
  ASSERT_FALSE(trace.empty());
  // Searching backwards from position 0 makes this a prefix test; the addresses that follow differ
  // from run to run.
  EXPECT_EQ(trace.back().rfind(u"svcMQConnInstAlloc: Created the connection instance 0x", 0), 0u);
}

TEST_F(MqPollingTest, AnEventThatCannotBeMadeFailsTheInstanceAndLeavesNothing) {
  LbCluster* c = cluster(u"Orders", {{}});
  // Failing each event in turn covers the unwinding with none, one and two events already made.
  for (const char* name : {"ThreadStartEvent", "ThreadEndEvent", "ThreadWakeupEvent"}) {
    SCOPED_TRACE(name);
    kernel.failEvent = name;
    algorithmLogger.records.clear();
    size_t before = pool.live();
    EXPECT_EQ(algorithmOf(c)->allocConnInst(), nullptr);
    // The instance record has to go back to the pool as well, not just the events.
    EXPECT_EQ(pool.live(), before);
    // Logged once, by makeEvents; allocConnInst returns null without logging the failure again.
    EXPECT_EQ(messages(algorithmLogger, HQ_E_NOMEM).size(), 1u);
  }
  kernel.failEvent.clear();
}

TEST_F(MqPollingTest, ReleasingAnInstanceDestroysItsEvents) {
  LbCluster* c = cluster(u"Orders", {{}});
  // A session never has a poll thread, and releaseConnInst keeps the events of an instance that
  // has one. The fixture releases this session a second time in TearDown, which works because the
  // first release nulls the fields.
  MqConnInst* made = session(instance(c, 0));
  EXPECT_EQ(algorithmOf(c)->releaseConnInst(made), HQ_OK);
  EXPECT_FALSE(made->startEvent || made->endEvent || made->wakeupEvent);
  std::vector<std::u16string> trace;
  // The release logs to the processor's runtime logger, not the algorithm's, so logged() would not
  // find this line.
  for (const LogRecord& record : runtimeLogger.records) trace.push_back(record.text);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().rfind(u"svcMQConnInstRelease: Destroying events from inst 0x", 0), 0u);
}

}  // namespace
}  // namespace hq::testing
