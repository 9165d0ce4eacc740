/*
 * Checks the logging macros from the level gate to the final write. A recording logger formats
 * with the real formatter, counts level tests and format calls, and stores what hqLogWrite
 * receives. The tests set the logger's levels, run a macro and compare the counts and stored
 * records: which level decides, what a text or message record carries, and that a failed format
 * stops the write.
 */
#include "runtime/frame/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/format/wide_format.h"

namespace hq {
namespace {

// A logger that formats with the real formatter and records what the logging sequence asked of it.
class RecordingLogger final : public Logger {
 public:
  struct Write {
    uint32_t level, flags;
    uint64_t r1, r2;
    std::string line, path;
    uint32_t kind;
    // Both pointers are stored as passed, while line and path are copied. Texts made by produce
    // share the logger's one buffer, so after a second record the first record's pointer reads the
    // second text; check a text before logging again.
    const char16_t* fmtText;
    const char16_t* msgText;
  };
  bool levelTestAnswer = false;
  bool formatFails = false;
  int levelTests = 0;
  int formats = 0;
  std::vector<Write> writes;

  const char16_t* hqLogFormatMsgV(uint32_t msgId, va_list args) override {
    ++formats;
    lastMsgId = msgId;
    return produce(messageFormat, args);
  }
  bool hqLogIsEnabled(uint32_t) override {
    ++levelTests;
    return levelTestAnswer;
  }
  const char16_t* hqLogFormatV(uint32_t, const char16_t* fmt, uint32_t, va_list args) override {
    ++formats;
    return produce(fmt, args);
  }
  void hqLogWrite(uint32_t level, uint32_t flags, uint64_t r1, uint64_t r2, const char* lineText,
                  const char* sourcePath, uint32_t kind, const char16_t* fmtText,
                  const char16_t* msgText) override {
    writes.push_back({level, flags, r1, r2, lineText, sourcePath, kind, fmtText, msgText});
  }
  const char* name() const override { return "Test"; }

  uint32_t lastMsgId = 0;
  const char16_t* messageFormat = u"%u";  // every message's catalogue text
  char16_t text[64] = {};

 private:
  const char16_t* produce(const char16_t* fmt, va_list args) {
    uint64_t len = 0;
    // Null tells the logging sequence that no text could be made. A result too long for the 64
    // units ends the same way as formatFails.
    if (formatFails || wideFormatV(fmt, 0, text, 64, &len, args) != HQ_OK) return nullptr;
    return text;
  }
};

TEST(LogGate, OwnLevelThenInheritedThenLevelTest) {
  struct Case {
    const char* name;
    uint32_t own, inherited;
    bool levelTestAnswer;
    uint32_t level;
    bool written;
    bool levelTestAsked;
  };
  // LOG_NULL means a level is not set. In the second case the own level LOG_ERROR refuses a
  // LOG_INFO record although both the inherited level and the level test would let it through,
  // which shows that a set own level decides alone. The level test is asked in the last two cases,
  // where both levels are unset.
  const Case cases[] = {
      {"own level reached", LOG_INFO, LOG_ERROR, false, LOG_INFO, true, false},
      {"own level not reached, inherited ignored", LOG_ERROR, LOG_TRACE, true, LOG_INFO, false, false},
      {"inherited reached", LOG_NULL, LOG_DEBUG, false, LOG_WARN, true, false},
      {"inherited not reached", LOG_NULL, LOG_WARN, true, LOG_DEBUG, false, false},
      {"neither set: level test says yes", LOG_NULL, LOG_NULL, true, LOG_TRACE, true, true},
      {"neither set: level test says no", LOG_NULL, LOG_NULL, false, LOG_FATAL, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLogger logger;
    logger.ownLevel = c.own;
    logger.inheritedLevel = c.inherited;
    logger.levelTestAnswer = c.levelTestAnswer;
    HQ_LOG_TEXT(&logger, c.level, "n=%u", 3u);
    EXPECT_EQ(logger.writes.size(), c.written ? 1u : 0u);
    // A record that fails the gate costs no formatting.
    EXPECT_EQ(logger.formats, c.written ? 1 : 0);
    EXPECT_EQ(logger.levelTests, c.levelTestAsked ? 1 : 0);
  }
}

TEST(LogGate, NullLoggerWritesNothing) {
  EXPECT_FALSE(hqLogGate(nullptr, LOG_FATAL));
}

TEST(LogWrite, TextRecordCarriesLevelLineAndPath) {
  RecordingLogger logger;
  logger.ownLevel = LOG_ALL;
  // The macro records the line it stands on, so the logging call must stay directly below this
  // one.
  int line = __LINE__ + 1;
  HQ_LOG_TEXT(&logger, LOG_WARN, "%hs:%.*s", "k", 2, u"vwx");
  ASSERT_EQ(logger.writes.size(), 1u);
  const RecordingLogger::Write& w = logger.writes[0];
  EXPECT_EQ(w.level, LOG_WARN);
  EXPECT_EQ(w.flags, 0u);
  EXPECT_EQ(w.r1, 0u);
  EXPECT_EQ(w.r2, 0u);
  EXPECT_EQ(w.line, std::to_string(line));
  EXPECT_EQ(w.path, __FILE__);
  EXPECT_EQ(w.kind, 25u);
  // A text record arrives in fmtText with msgText null, a message record the other way round. Here
  // the precision 2 cuts vwx to vw, giving k:vw.
  ASSERT_NE(w.fmtText, nullptr);
  EXPECT_EQ(std::u16string(w.fmtText), u"k:vw");
  EXPECT_EQ(w.msgText, nullptr);
}

TEST(LogWrite, MessageRecordsAndErrorFlag) {
  RecordingLogger logger;
  logger.ownLevel = LOG_ALL;
  HQ_LOG_MSG(&logger, LOG_INFO, 0x807fc001u, 17u);
  HQ_LOG_MSG_ERROR(&logger, LOG_ERROR, 0x807fc002u, 18u);
  ASSERT_EQ(logger.writes.size(), 2u);
  EXPECT_EQ(logger.writes[0].flags, 0u);
  EXPECT_EQ(logger.writes[1].flags, HQ_LOG_ERROR_RECORD);
  EXPECT_EQ(logger.writes[1].fmtText, nullptr);
  ASSERT_NE(logger.writes[1].msgText, nullptr);
  // The catalogue text is %u, so the argument 18 becomes the text. The second record is the one to
  // check, since its formatting has overwritten the first one's text in the shared buffer.
  EXPECT_EQ(std::u16string(logger.writes[1].msgText), u"18");
  EXPECT_EQ(logger.lastMsgId, 0x807fc002u);
}

// A status logged where it was met has no arguments, whatever its catalogue text names.
TEST(LogWrite, MessageWithoutArgumentsNeverReadsPastTheCall) {
  RecordingLogger logger;
  logger.ownLevel = LOG_ALL;
  logger.messageFormat = u"%s %d %.*s %8.8x";
  HQ_LOG_MSG(&logger, LOG_WARN, 0x80bfc326u);
  ASSERT_EQ(logger.writes.size(), 1u);
  ASSERT_NE(logger.writes[0].msgText, nullptr);
  // This is what zero arguments give: a null string prints (null), %d prints 0, %.*s with length 0
  // prints nothing and so leaves two blanks side by side, and %8.8x prints eight zeros.
  EXPECT_EQ(std::u16string(logger.writes[0].msgText), u"(null) 0  00000000");
}

TEST(LogWrite, UnformattableRecordWritesNothing) {
  RecordingLogger logger;
  logger.ownLevel = LOG_ALL;
  logger.formatFails = true;
  HQ_LOG_MSG(&logger, LOG_INFO, 0x807fc001u, 1u);
  HQ_LOG_TEXT(&logger, LOG_INFO, "x");
  // Both records passed the gate and reached the formatter, so it is the null text, not the level,
  // that kept them from being written.
  EXPECT_EQ(logger.formats, 2);
  EXPECT_TRUE(logger.writes.empty());
}

}  // namespace
}  // namespace hq
