#include <cctype>
#include <string>
#include <thread>

#include "hq/text.h"
#include "platform/kernel/logger_impl.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class LoggerTest : public KernelTest {
 protected:
  Logger* logger(const char16_t* name) {
    return kernel_->loggerService()->hqLoggerByName(name, textLength(name));
  }
  const char16_t* formatMsg(Logger* log, uint32_t msgId, ...) {
    va_list args;
    va_start(args, msgId);
    const char16_t* text = log->hqLogFormatMsgV(msgId, args);
    va_end(args);
    return text;
  }
  const char16_t* format(Logger* log, const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const char16_t* text = log->hqLogFormatV(0, fmt, 0, args);
    va_end(args);
    return text;
  }
};

struct LevelCase {
  const char16_t* name;
  uint32_t own;
  uint32_t inherited;
};

TEST_F(LoggerTest, OwnAndInheritedLevelsFollowTheNearestConfiguredAncestor) {
  config_.rootLevel = LOG_WARN;
  config_.loggerLevels = {{"App", LOG_DEBUG}, {"App.ServerHatcher.Ping", LOG_TRACE}};
  makeKernel();
  const LevelCase cases[] = {
      {u"App", LOG_DEBUG, LOG_WARN},
      {u"App.ServerHatcher", LOG_NULL, LOG_DEBUG},
      {u"App.ServerHatcher.Ping", LOG_TRACE, LOG_DEBUG},
      {u"App.ServerHatcher.Ping.Deep", LOG_NULL, LOG_TRACE},
      {u"Other", LOG_NULL, LOG_WARN},
      {u"Application", LOG_NULL, LOG_WARN},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + textLength(c.name)));
    Logger* log = logger(c.name);
    EXPECT_EQ(log->ownLevel, c.own);
    EXPECT_EQ(log->inheritedLevel, c.inherited);
  }
  EXPECT_EQ(kernel_->loggerService()->defaultLogger()->ownLevel, LOG_WARN);
}

TEST_F(LoggerTest, SetLevelReachesExistingDescendants) {
  Logger* child = logger(u"App.X.Y");
  Logger* sibling = logger(u"Apps");
  kernel_->loggerService()->setLevel(u"App", 3, LOG_ERROR);
  EXPECT_EQ(child->inheritedLevel, LOG_ERROR);
  EXPECT_EQ(sibling->inheritedLevel, LOG_INFO);
  EXPECT_FALSE(logGate(*child, LOG_WARN));
  EXPECT_TRUE(logGate(*child, LOG_ERROR));
  kernel_->loggerService()->setLevel(u"App", 3, LOG_NULL);
  EXPECT_EQ(child->inheritedLevel, LOG_INFO);
}

TEST_F(LoggerTest, WithoutLevelsTheLevelTestDecides) {
  config_.rootLevel = LOG_NULL;
  makeKernel();
  Logger* log = logger(u"Quiet");
  EXPECT_EQ(log->ownLevel, LOG_NULL);
  EXPECT_EQ(log->inheritedLevel, LOG_NULL);
  EXPECT_FALSE(logGate(*log, LOG_DEBUG));
  EXPECT_TRUE(logGate(*log, LOG_INFO));
}

TEST_F(LoggerTest, FormatsMessagesAndUnknownIds) {
  Logger* log = logger(u"Fmt");
  const char16_t* text = formatMsg(log, HQ_E_SYSQ_UNKNOWN, 77u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"System query 77 is not known.");
  text = formatMsg(log, 0x12345678u, 1, 2, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"MSG 0x12345678");
  EXPECT_EQ(format(log, u"%q"), nullptr);
  EXPECT_EQ(std::u16string(format(log, u"%.*s!", 3, u"abcdef")), u"abc!");
}

TEST_F(LoggerTest, FormattedTextBelongsToTheCallingThread) {
  Logger* log = logger(u"Threads");
  const char16_t* mine = format(log, u"main %d", 1);
  std::thread([&] { format(log, u"other thread %d", 2); }).join();
  EXPECT_EQ(std::u16string(mine), u"main 1");
}

TEST_F(LoggerTest, WritesOneLinePerRecordWithStampLevelNameThreadTextAndSource) {
  Logger* log = logger(u"App.Line");
  log->hqLogWrite(LOG_ERROR, HQ_LOG_ERROR_RECORD, 0, 0, "123", "hatcher/core/start.cpp", 25,
                  u"first\nsecond", nullptr);
  log->hqLogWrite(LOG_INFO, 0, 0, 0, "9", "x.cpp", 25, nullptr, u"from catalogue");
  std::string text = logText();
  // Digits vary (time, thread id); every run of them reads as '#' in the shape compared.
  std::string shape;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) shape += c;
    else if (shape.empty() || shape.back() != '#') shape += '#';
  }
  EXPECT_EQ(shape,
            "#-#-#T#:#:#.#Z ERROR App.Line [#] first\\nsecond [hatcher/core/start.cpp:#]\n"
            "#-#-#T#:#:#.#Z INFO App.Line [#] from catalogue [x.cpp:#]\n");
  EXPECT_NE(text.find("[hatcher/core/start.cpp:123]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[x.cpp:9]\n"), std::string::npos) << text;
}

TEST_F(LoggerTest, DiagContextKeepsPushedAndSetValuesPerThread) {
  DiagContext* diag = kernel_->loggerService()->hqDiagContext(1);
  ASSERT_NE(diag, nullptr);
  int compRef = 0;
  auto* pushed = reinterpret_cast<const char16_t*>(&compRef);
  EXPECT_EQ(diag->hqDiagPush(0, 0, u"RuxE.Session", 12, pushed), 1);
  ASSERT_EQ(diag->hqDiagSet(u"Client.UserName", 15, u"alice", 0), HQ_OK);
  EXPECT_EQ(std::u16string(diag->hqDiagGet(u"Client.UserName", 15)), u"alice");
  std::thread([&] {
    EXPECT_EQ(kernel_->loggerService()->hqDiagContext(1)->hqDiagGet(u"Client.UserName", 15),
              nullptr);
  }).join();
  const char16_t* old = nullptr;
  EXPECT_EQ(diag->hqDiagPop(u"RuxE.Session", 12, &old), HQ_OK);
  EXPECT_EQ(old, pushed);
  EXPECT_EQ(diag->hqDiagPop(u"RuxE.Session", 12, &old), HQ_E_VALUE_NOT_FOUND);
  diag->hqDiagSet(u"Client.UserName", 15, nullptr, 0);
}

}  // namespace
}  // namespace hq::test
