// What the poll routine writes without a queue: digits, the stop message's descriptor and the
// MQ structures of the settings, each text bounded by its field.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <limits>
#include <string>

#include "algorithms/queueprovider/mq_format_unsigned.h"
#include "algorithms/queueprovider/mq_jms_target.h"
#include "algorithms/queueprovider/mq_queue_target.h"
#include "algorithms/queueprovider/mq_stop_message.h"
#include "balancer/testsupport/lb_test_processor.h"
#include "hq/nls.h"

namespace hq::testing {
namespace {

// Checks the helpers by calling them directly and reading the structures they fill, so no queue
// manager or broker is needed. The number and stop message tests stand alone; the target tests
// share a fixture that owns the transcoder, the settings, a recording logger and the strings the
// settings point to. Each target test fills the settings, builds a target and reads its fixed-size
// fields back as strings. The table tests start every row from empty settings and an empty log, so
// a row's status and message come from that row alone.
struct DigitsRow {
  uint64_t value;
  uint32_t radix;
  bool upper;
  std::u16string text;
};

// A radix outside 2 to 16 is replaced, not refused: 0 and 1 give decimal, so 255 stays "255", and
// 17 gives hexadecimal "FF". Zero still writes one digit.
TEST(FormatUnsignedTest, WritesTheDigitsInTheClampedRadix) {
  const DigitsRow rows[] = {
      {255, 16, true, u"FF"},
      {255, 16, false, u"ff"},
      {0, 10, true, u"0"},
      {255, 2, true, u"11111111"},
      {255, 1, true, u"255"},   // below 2: decimal
      {255, 0, true, u"255"},
      {255, 17, true, u"FF"},   // above 16: hexadecimal
      {1414, 10, true, u"1414"},
      {std::numeric_limits<uint64_t>::max(), 10, true, u"18446744073709551615"},
  };
  for (const DigitsRow& row : rows) {
    SCOPED_TRACE(row.value);
    char16_t buffer[32] = {};
    uint64_t count = 0;
    EXPECT_EQ(mqtsFormatUnsigned(row.value, row.radix, row.upper, buffer, std::size(buffer), &count), HQ_OK);
    EXPECT_EQ(count, row.text.size());
    // The string is built from the returned count, so the test doesn't depend on a terminator
    // after the digits.
    EXPECT_EQ(std::u16string(buffer, count), row.text);
  }
}

// The count is set even on refusal, to the length needed: 255 in hexadecimal takes two digits, so
// a caller can retry with that size. A buffer of exactly two is then enough, which shows that no
// room for a terminator is asked for.
TEST(FormatUnsignedTest, AShortBufferIsRefusedWithNothingWritten) {
  char16_t buffer[2] = {u'x', u'y'};
  uint64_t count = 0;
  EXPECT_EQ(mqtsFormatUnsigned(255, 16, true, buffer, 1, &count), HQ_E_BUFFER_SHORT);
  EXPECT_EQ(HQ_E_BUFFER_SHORT, 0x803fc0c9u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(mqtsFormatUnsigned(255, 16, true, buffer, 2, &count), HQ_OK);
}

// The wait is in milliseconds and the expiry in tenths of a second, so 30000 gives 300 + 10 = 310.
// Division drops the remainder: 1 gives 0 + 10 = 10. A wait of zero or less means no expiry, and
// results too large for an MQLONG stop at its maximum instead of wrapping to a negative value.
TEST(StopMessageTest, ExpiryIsTheKillWaitInTenthsPlusTenWithoutOverflow) {
  EXPECT_EQ(mqtsStopExpiry(30000), 310);
  EXPECT_EQ(mqtsStopExpiry(1), 10);
  EXPECT_EQ(mqtsStopExpiry(0), MQEI_UNLIMITED);
  EXPECT_EQ(mqtsStopExpiry(-5000), MQEI_UNLIMITED);
  // A kill wait of 2^31 seconds, as the metadata's seconds x 1000 can give.
  EXPECT_EQ(mqtsStopExpiry(int64_t(1) << 41), std::numeric_limits<MQLONG>::max());
  EXPECT_EQ(mqtsStopExpiry(std::numeric_limits<int64_t>::max()), std::numeric_limits<MQLONG>::max());
}

TEST(StopMessageTest, TheDescriptorIsTheDefaultWithTypePriorityExpiryAndDefaultContext) {
  MQMD md;
  MQPMO pmo;
  // A value other than the default is planted first, so the later check proves that the call
  // resets the whole descriptor and doesn't just set its own fields.
  md.Persistence = MQPER_PERSISTENT;
  mqtsStopDescriptor(30000, &md, &pmo);
  EXPECT_EQ(md.MsgType, 999999998);
  EXPECT_EQ(md.Priority, 9);
  EXPECT_EQ(md.Expiry, 310);
  EXPECT_EQ(md.Persistence, MQMD{MQMD_DEFAULT}.Persistence);
  EXPECT_EQ(std::memcmp(md.Format, MQFMT_NONE, 8), 0);
  EXPECT_EQ(pmo.Options, 0x20);
  // Reusing the filled descriptor shows that the earlier 310 doesn't survive a call without a
  // wait.
  mqtsStopDescriptor(0, &md, &pmo);
  EXPECT_EQ(md.Expiry, MQEI_UNLIMITED);
}

class QueueTargetTest : public LbModelTest {
 protected:
  void SetUp() override {
    LbModelTest::SetUp();
    transcoder = kernel.nlsService()->transcoder(62);
    ASSERT_NE(transcoder, nullptr);
  }
  // The transcoder comes from the kernel's service, so it is released before the base class tears
  // its part down.
  void TearDown() override {
    transcoder->release();
    LbModelTest::TearDown();
  }
  Status build(bool client = false) { return mqtsBuildTarget(settings, transcoder, client, &logger, &target); }
  // The settings hold bare pointers, so the strings must outlive them. A deque leaves its elements
  // in place when it grows at the end; a vector would move short strings and leave earlier
  // pointers dangling.
  char16_t* text(const std::u16string& value) { return texts.emplace_back(value).data(); }
  // MQ character fields have no terminator when full, so the length is capped at the field's size.
  static std::string field(const char* f, size_t size) { return std::string(f, strnlen(f, size)); }

  Transcoder* transcoder = nullptr;
  MqQueueSettings settings;
  MqQueueTarget target;
  RecordingLogger logger{LOG_ALL, lbRenderMessage};
  std::deque<std::u16string> texts;
};

TEST_F(QueueTargetTest, BindingsWithoutAChannelAndAClientChannelWithHostAndChannel) {
  settings.queueManager = text(u"QM1");
  settings.queue = text(u"WORK.IN");
  settings.hostName = text(u"mq.example.org");
  ASSERT_EQ(build(), HQ_OK);
  EXPECT_EQ(target.cno.Version, 5);
  // A host name alone doesn't select a client connection: outside client mode, the channel
  // definition is attached once a channel is named.
  EXPECT_EQ(target.cno.ClientConnPtr, nullptr);
  EXPECT_EQ(target.cno.SSLConfigPtr, nullptr);
  EXPECT_EQ(field(target.qmgrName, 48), "QM1");
  EXPECT_EQ(field(target.od.ObjectName, 48), "WORK.IN");

  MqQueueTarget withChannel;
  settings.channel = text(u"SVRCONN.1");
  settings.port = 1414;
  ASSERT_EQ(mqtsBuildTarget(settings, transcoder, false, &logger, &withChannel), HQ_OK);
  // The connection options point into the same target object, so a target must stay where it was
  // built; a copy would still point at the original's channel definition.
  ASSERT_EQ(withChannel.cno.ClientConnPtr, &withChannel.cd);
  EXPECT_EQ(withChannel.cd.Version, 9);
  EXPECT_EQ(field(withChannel.cd.ConnectionName, 264), "mq.example.org(1414)");
  EXPECT_EQ(field(withChannel.cd.ChannelName, 20), "SVRCONN.1");
  EXPECT_EQ(field(withChannel.cd.QMgrName, 48), "QM1");
}

// No channel is set here, so the client flag alone attaches the definition. With port 0 the
// parentheses are left out as well.
TEST_F(QueueTargetTest, PortZeroGivesTheHostAloneAndTheClientModeAlwaysUsesTheChannelDefinition) {
  settings.queueManager = text(u"QM1");
  settings.hostName = text(u"mq.example.org");
  ASSERT_EQ(build(true), HQ_OK);
  ASSERT_EQ(target.cno.ClientConnPtr, &target.cd);
  EXPECT_EQ(field(target.cd.ConnectionName, 264), "mq.example.org");
}

TEST_F(QueueTargetTest, AKeyRepositoryAsksForTheSslOptions) {
  settings.sslKeyRep = text(u"/var/mqm/key");
  settings.cipherSpec = text(u"TLS_RSA_WITH_AES_128_CBC_SHA256");
  ASSERT_EQ(build(), HQ_OK);
  ASSERT_EQ(target.cno.SSLConfigPtr, &target.sco);
  EXPECT_EQ(target.sco.Version, 2);
  EXPECT_EQ(field(target.sco.KeyRepository, 256), "/var/mqm/key");
  EXPECT_EQ(field(target.cd.SSLCipherSpec, 32), "TLS_RSA_WITH_AES_128_CBC_SHA256");
}

// The member pointer names the one text a row sets, which lets a single loop cover settings that
// have different limits and error codes.
struct BoundRow {
  const char* what;
  char16_t* MqQueueSettings::*field;
  std::u16string value;
  int32_t port;
  Status status;
};

// Limits count UTF-8 bytes: 24 accented letters take 48 bytes and fill the queue name exactly,
// while 25 take 50 and are refused. The connection name is also limited in characters: 255 plus
// the seven of "(65535)" makes 262 and passes, but 263 fails although it would fit the 264-byte
// field. No row sets a channel, so these checks apply even when the channel definition isn't
// attached.
TEST_F(QueueTargetTest, EveryTextIsBoundedByItsFieldInUtf8) {
  const std::u16string e24(24, u'\u00e9');  // 48 bytes in UTF-8
  const BoundRow rows[] = {
      {"queue of 48 bytes", &MqQueueSettings::queue, e24, 0, HQ_OK},
      {"queue of 50 bytes", &MqQueueSettings::queue, e24 + u"\u00e9", 0, HQ_E_BUFFER_TOO_SMALL},
      {"queue manager of 49 bytes", &MqQueueSettings::queueManager, std::u16string(49, u'Q'), 0, HQ_E_BUFFER_TOO_SMALL},
      {"host and port of 262", &MqQueueSettings::hostName, std::u16string(255, u'h'), 65535, HQ_OK},
      {"host and port of 263", &MqQueueSettings::hostName, std::u16string(256, u'h'), 65535, LB_E_MQ_SETUP_06},
      {"host of 263", &MqQueueSettings::hostName, std::u16string(263, u'h'), 0, LB_E_MQ_SETUP_06},
      {"host of 264 bytes", &MqQueueSettings::hostName, std::u16string(132, u'\u00e9'), 0, HQ_OK},
      {"host of 266 bytes", &MqQueueSettings::hostName, std::u16string(133, u'\u00e9'), 0, LB_E_MQ_SETUP_06},
      {"negative port", &MqQueueSettings::hostName, u"mq", -1, LB_E_MQ_SETUP_05},
      {"channel of 21", &MqQueueSettings::channel, std::u16string(21, u'C'), 0, LB_E_MQ_SETUP_07},
      {"cipher of 33", &MqQueueSettings::cipherSpec, std::u16string(33, u'T'), 0, LB_E_MQ_SETUP_08},
      {"key repository of 257", &MqQueueSettings::sslKeyRep, std::u16string(257, u'k'), 0, LB_E_MQ_SETUP_09},
  };
  for (const BoundRow& row : rows) {
    SCOPED_TRACE(row.what);
    settings = MqQueueSettings{};
    settings.*row.field = text(row.value);
    settings.port = row.port;
    logger.records.clear();
    MqQueueTarget fresh;
    EXPECT_EQ(mqtsBuildTarget(settings, transcoder, false, &logger, &fresh), row.status);
    if (row.status == HQ_OK) {
      EXPECT_TRUE(logger.records.empty());
    } else {
      // A refusal must log exactly one error carrying the returned status, with no insert text.
      EXPECT_EQ(messages(logger, row.status), (std::vector<Logged>{{LOG_ERROR, u""}}));
    }
  }
}

// The scheme and the context factory name match in any case, and a lone slash after the port is
// accepted. The "/queue/" prefix is dropped from the destination, and the connection factory's
// name takes the place of the queue manager's.
TEST_F(QueueTargetTest, TheJmsSettingsMapToTheListenerTheFactorysSectionAndTheQueue) {
  settings.jndiProvURL = text(u"STOMP://broker.example.org:61614/");
  settings.jmsConnFac = text(u"HQJMS");
  settings.jmsDest = text(u"/queue/WORK.IN");
  settings.jndiICtxtFac = text(u"Stomp");
  // The MQ settings are not the JMS transport's.
  settings.queueManager = text(u"QM1");
  settings.queue = text(u"OTHER");
  ASSERT_EQ(mqtsBuildJmsTarget(settings, transcoder, &logger, &target), HQ_OK);
  EXPECT_TRUE(logger.records.empty());
  ASSERT_EQ(target.cno.ClientConnPtr, &target.cd);
  EXPECT_EQ(target.cno.SSLConfigPtr, nullptr);
  EXPECT_EQ(field(target.cd.ConnectionName, 264), "broker.example.org(61614)");
  EXPECT_EQ(field(target.qmgrName, 48), "HQJMS");
  EXPECT_EQ(field(target.cd.QMgrName, 48), "HQJMS");
  EXPECT_EQ(field(target.od.ObjectName, 48), "WORK.IN");
}

// A null setting is left unset. A null expected connection name or queue means that the row
// doesn't check it, and the key repository comes last so that rows without TLS can omit it.
struct JmsRow {
  const char* what;
  const char16_t* url;
  const char16_t* factory;
  const char16_t* destination;
  const char16_t* contextFactory;
  Status status;
  const char* connectionName;
  const char* queue;
  const char16_t* keyRepository = nullptr;
};

TEST_F(QueueTargetTest, JmsSettingsThatDoNotMapAreRefusedNamingTheSetting) {
  // The seven characters of the prefix don't count towards the limit of 48, so a destination of 55
  // characters passes and one of 56 is refused.
  const std::u16string long48 = u"/queue/" + std::u16string(48, u'Q');
  const std::u16string long49 = u"/queue/" + std::u16string(49, u'Q');
  const std::u16string long257(257, u'k');
  const JmsRow rows[] = {
      {"default port, bare queue name, no context factory", u"stomp://127.0.0.1", u"F", u"WORK", nullptr, HQ_OK,
       "127.0.0.1(61613)", "WORK"},
      {"queue name of 48", u"stomp://h:1", u"F", long48.c_str(), nullptr, HQ_OK, "h(1)", nullptr},
      {"queue name of 49", u"stomp://h:1", u"F", long49.c_str(), nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"TLS listener, default port, scheme in any case", u"stomp+SSL://h", u"F", u"WORK", nullptr, HQ_OK, "h(61614)",
       "WORK", u"/var/mqm/ca.pem"},
      {"TLS listener without a key repository", u"stomp+ssl://h:61614", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG,
       nullptr, nullptr},
      {"a key repository with a listener in clear", u"stomp://h:1", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG,
       nullptr, nullptr, u"/k"},
      {"another TLS scheme", u"stomp+tls://h:1", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr, u"/k"},
      {"key repository of 257", u"stomp+ssl://h:1", u"F", u"WORK", nullptr, LB_E_MQ_SETUP_09, nullptr, nullptr,
       long257.c_str()},
      {"other scheme", u"tcp://h:61616", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"no URL", nullptr, u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"a path", u"stomp://h:1/vhost", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"a user", u"stomp://u@h:1", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"port 0", u"stomp://h:0", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"port 65536", u"stomp://h:65536", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"empty port", u"stomp://h:", u"F", u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"a topic", u"stomp://h:1", u"F", u"/topic/news", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"a temporary queue", u"stomp://h:1", u"F", u"/temp-queue/r", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"no destination", u"stomp://h:1", u"F", nullptr, nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"no connection factory", u"stomp://h:1", nullptr, u"WORK", nullptr, HQ_E_INVALID_ARG, nullptr, nullptr},
      {"factory of 49", u"stomp://h:1", u"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", u"WORK", nullptr,
       HQ_E_BUFFER_TOO_SMALL, nullptr, nullptr},
      {"a context factory of another wire", u"stomp://h:1", u"F", u"WORK", u"org.example.InitialContextFactory",
       HQ_E_INVALID_ARG, nullptr, nullptr},
  };
  for (const JmsRow& row : rows) {
    SCOPED_TRACE(row.what);
    settings = MqQueueSettings{};
    // Null is passed on as null, not as an empty string, because the rows for missing settings
    // test exactly that.
    settings.jndiProvURL = row.url ? text(row.url) : nullptr;
    settings.jmsConnFac = row.factory ? text(row.factory) : nullptr;
    settings.jmsDest = row.destination ? text(row.destination) : nullptr;
    settings.jndiICtxtFac = row.contextFactory ? text(row.contextFactory) : nullptr;
    settings.sslKeyRep = row.keyRepository ? text(row.keyRepository) : nullptr;
    logger.records.clear();
    MqQueueTarget fresh;
    EXPECT_EQ(mqtsBuildJmsTarget(settings, transcoder, &logger, &fresh), row.status);
    if (row.status != HQ_OK) {
      EXPECT_EQ(messages(logger, row.status), (std::vector<Logged>{{LOG_ERROR, u""}}));
      // The target's contents are checked only after success; nothing is expected of them after a
      // refusal.
      continue;
    }
    EXPECT_TRUE(logger.records.empty());
    // A listener over TLS asks for it on the factory's broker too, checked against the repository.
    EXPECT_EQ(fresh.cno.SSLConfigPtr, row.keyRepository ? &fresh.sco : nullptr);
    if (row.keyRepository) {
      const std::u16string repository = row.keyRepository;
      // Narrowing each character to a byte is valid here because the accepted repository path is
      // plain ASCII.
      EXPECT_EQ(field(fresh.sco.KeyRepository, 256), std::string(repository.begin(), repository.end()));
      // MQ reads the SSL options pointer only from version 4 of the connection options; with a
      // lower version the pointer would be ignored.
      EXPECT_GE(fresh.cno.Version, MQCNO_VERSION_4);
    }
    if (row.connectionName) EXPECT_EQ(field(fresh.cd.ConnectionName, 264), row.connectionName);
    if (row.queue) EXPECT_EQ(field(fresh.od.ObjectName, 48), row.queue);
  }
}

}  // namespace
}  // namespace hq::testing
