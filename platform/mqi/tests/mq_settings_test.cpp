/*
 * Checks how the settings text that lists queue managers and their brokers is parsed, where its
 * file is looked for and how it is loaded. Parsing fills the caller's map from queue manager name
 * to broker or gives an error text, and a refused text leaves the map as it was. The parser's
 * rules are tested on strings, the path and size rules on temporary files. The path test changes
 * an environment variable of the whole process and unsets it again.
 */
#include "platform/mqi/mq_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/testsupport/temp_file.h"

namespace hq::mqi {
namespace {

TEST(MqSettings, ReadsEveryQueueManagerWithItsDefaults) {
  MqSettings settings;
  std::string error;
  // The text mixes a comment, a blank line, blanks around keys and values and a CRLF line end; the
  // CR must go before the port is read, or 5673 would not be a number.
  ASSERT_TRUE(
      parseMqSettings("# brokers\n"
                      "[qmgr HQ.ONE]\n"
                      "  host = broker.example  \n"
                      "port=5673\r\n"
                      "vhost = /jobs\n"
                      "user = srv\n"
                      "password-file = /etc/srvhatch/amqp.pw\n"
                      "\n"
                      "[qmgr two_%/]\n"
                      "user=u\n"
                      "password-file=p\n",
                      &settings, &error))
      << error;
  ASSERT_EQ(settings.size(), 2u);
  const MqBroker& one = settings.at("HQ.ONE");
  EXPECT_EQ(one.host, "broker.example");
  EXPECT_EQ(one.port, 5673);
  EXPECT_EQ(one.vhost, "/jobs");
  EXPECT_EQ(one.user, "srv");
  EXPECT_EQ(one.passwordFile, "/etc/srvhatch/amqp.pw");
  // Only user and password-file are given here, so host, port and vhost show the defaults.
  const MqBroker& two = settings.at("two_%/");
  EXPECT_EQ(two.host, "localhost");
  EXPECT_EQ(two.port, 5672);
  EXPECT_EQ(two.vhost, "/");
}

TEST(MqSettings, RefusesTheWholeTextNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const std::string complete = "user=u\npassword-file=p\n";
  const Case cases[] = {
      {"host=h\n", "line 1: a key comes before the first [qmgr NAME]"},
      {"[qmgr A]\nuser=u\npassword-file=p\nhots=h\n", "line 4: unknown key \"hots\""},
      {"[qmgr A]\nuser=u\nuser=v\npassword-file=p\n", "line 3: the key user is given twice"},
      {"[qmgr A]\nuser=u\npassword-file=p\n[qmgr A]\nuser=u\npassword-file=p\n",
       "line 4: the queue manager A is named twice"},
      {"[qmgr A]\npassword-file=p\n", "line 1: the queue manager A has no user"},
      {"[qmgr A]\nuser=u\n[qmgr B]\n", "line 1: the queue manager A has no password-file"},
      {"[qmgr A]\nuser=u\npassword-file=p\nport=0\n", "line 4: the port is no number"},
      {"[qmgr A]\nuser=u\npassword-file=p\nport=65536\n", "line 4: the port is no number"},
      {"[qmgr A]\nuser=u\npassword-file=p\nport=5a\n", "line 4: the port is no number"},
      {"[qmgr A]\nuser=\npassword-file=p\n", "line 2: the key user has no value"},
      {"[qmgr A]\nuser u\n", "line 2: a line reads KEY = VALUE"},
      {"[queue A]\n", "line 1: a section reads [qmgr NAME]"},
      {"[qmgr A\n", "line 1: a section reads [qmgr NAME]"},
      {"[qmgr A B]\n", "line 1: \"A B\" is no queue manager name"},
      {"[qmgr ]\n", "line 1: \"\" is no queue manager name"},
      {"[qmgr 0123456789012345678901234567890123456789012345678]\n", "is no queue manager name"},
  };
  for (const Case& c : cases) {
    // An entry that is there beforehand shows whether a refused text cleared or replaced the map.
    MqSettings settings{{"KEPT", MqBroker{}}};
    std::string error;
    EXPECT_FALSE(parseMqSettings(c.text, &settings, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    EXPECT_TRUE(settings.contains("KEPT")) << "a refused text changes nothing: " << c.text;
  }
  MqSettings settings;
  std::string error;
  // Kept out of the table because its texts are plain C strings, which would end at the NUL. The
  // length is passed explicitly, less one for the literal's own terminator.
  static constexpr char kWithNul[] = "[qmgr A]\nuser=u\0v\npassword-file=p\n";
  EXPECT_FALSE(parseMqSettings(std::string(kWithNul, sizeof kWithNul - 1), &settings, &error));
  EXPECT_NE(error.find("line 2: the value of user holds a NUL"), std::string::npos) << error;
}

TEST(MqSettings, FileIsFoundThroughTheEnvironmentAndBounded) {
  testing::TempFile file("[qmgr Q]\nuser=u\npassword-file=p\n");
  setenv("HQ_MQ_SETTINGS", file.path().c_str(), 1);
  EXPECT_EQ(mqSettingsPath(), file.path());
  unsetenv("HQ_MQ_SETTINGS");
  EXPECT_EQ(mqSettingsPath(), "/etc/srvhatch/mq.conf");

  MqSettings settings;
  std::string error;
  EXPECT_TRUE(loadMqSettings(file.path(), &settings, &error)) << error;
  EXPECT_TRUE(settings.contains("Q"));

  // One comment line of 2 + 65536 + 1 = 65539 bytes, three over the bound. As text it would be
  // accepted, so only its size can refuse it.
  testing::TempFile big("# " + std::string(64 * 1024, 'x') + "\n");
  EXPECT_FALSE(loadMqSettings(big.path(), &settings, &error));
  EXPECT_NE(error.find("longer than 64 KiB"), std::string::npos) << error;
  EXPECT_FALSE(loadMqSettings("/nonexistent/mq.conf", &settings, &error));
  EXPECT_NE(error.find("/nonexistent/mq.conf cannot be opened"), std::string::npos) << error;
}

}  // namespace
}  // namespace hq::mqi
