/*
 * Exercises the logger service from outside: levels and their inheritance, the tap, formatted
 * texts, the lines in the log file and the values kept per thread. A test gets a Logger by name
 * from the fixture's kernel, writes with hqLogWrite or asks logGate, then checks the logger's
 * level fields, what a RecordingTap kept, or the text from logText(). Tests that need other levels
 * fill config_ first, call makeKernel(), and only then ask for their loggers. Tests that write
 * from several threads join them before they compare what was collected.
 */
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  // Turns a variadic call into the va_list one, so a test can pass plain arguments. Nothing checks
  // them against the message's format at compile time, so their types have to be those the format
  // reads.
  const char16_t* formatMsg(Logger* log, uint32_t msgId, ...) {
    va_list args;
    va_start(args, msgId);
    const char16_t* text = log->hqLogFormatMsgV(msgId, args);
    va_end(args);
    return text;
  }
  // A null result means that the format was refused, so a test that expects text must not build a
  // string from it unchecked.
  const char16_t* format(Logger* log, const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const char16_t* text = log->hqLogFormatV(0, fmt, 0, args);
    va_end(args);
    return text;
  }
};

// One row per logger name: the level set for that very name, LOG_NULL when there is none, and the
// level handed down from above.
struct LevelCase {
  const char16_t* name;
  uint32_t own;
  uint32_t inherited;
};

// Ancestors are matched by whole dotted parts, so "Application" is no child of "App" and takes
// LOG_WARN from the root. An own level does not count as inherited: "App.ServerHatcher.Ping" has
// LOG_TRACE of its own but still shows App's LOG_DEBUG as inherited, passed on through
// "App.ServerHatcher", which has none. Only "Ping.Deep" below it inherits LOG_TRACE.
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
    // Copying unit by unit into char is enough here because the names in the table are plain
    // ASCII.
    SCOPED_TRACE(std::string(c.name, c.name + textLength(c.name)));
    Logger* log = logger(c.name);
    EXPECT_EQ(log->ownLevel, c.own);
    EXPECT_EQ(log->inheritedLevel, c.inherited);
  }
  // The configured root level is the own level of the default logger, where the chain of ancestors
  // ends.
  EXPECT_EQ(kernel_->loggerService()->defaultLogger()->ownLevel, LOG_WARN);
}

TEST_F(LoggerTest, SetLevelReachesExistingDescendants) {
  // Both loggers are fetched before the level is set, so the change has to reach objects that were
  // already handed out.
  Logger* child = logger(u"App.X.Y");
  Logger* sibling = logger(u"Apps");
  kernel_->loggerService()->setLevel(u"App", 3, LOG_ERROR);
  EXPECT_EQ(child->inheritedLevel, LOG_ERROR);
  // "Apps" begins with the same three letters as "App" but is not below it, so it keeps LOG_INFO.
  EXPECT_EQ(sibling->inheritedLevel, LOG_INFO);
  EXPECT_FALSE(logGate(*child, LOG_WARN));
  EXPECT_TRUE(logGate(*child, LOG_ERROR));
  // LOG_NULL takes away App's own level, and the child falls back to the LOG_INFO that comes from
  // above App.
  kernel_->loggerService()->setLevel(u"App", 3, LOG_NULL);
  EXPECT_EQ(child->inheritedLevel, LOG_INFO);
}

// The levels of one call are kept in order (a later one for the same logger wins, LOG_NULL lets
// it inherit again) and reach loggers made before and after; the listing shows own levels only.
TEST_F(LoggerTest, SeveralLevelsAreSetInOrderAndOwnLevelsAreListed) {
  config_.rootLevel = LOG_WARN;
  config_.loggerLevels = {{"App", LOG_DEBUG}, {"Rux", LOG_ERROR}};
  makeKernel();
  Logger* early = logger(u"App.X.Y");
  // Taken in order: App.X gets LOG_TRACE, App loses its LOG_DEBUG, App.X is overwritten with
  // LOG_ERROR, and the empty name sets the root to LOG_INFO. App.X.Y therefore inherits LOG_ERROR,
  // while App, left with no level of its own, inherits LOG_INFO.
  const LoggerLevel levels[] = {
      {u"App.X", 5, LOG_TRACE}, {u"App", 3, LOG_NULL}, {u"App.X", 5, LOG_ERROR}, {u"", 0, LOG_INFO}};
  ASSERT_EQ(kernel_->loggerService()->setLevels(levels, std::size(levels)), HQ_OK);
  EXPECT_EQ(early->inheritedLevel, LOG_ERROR);
  EXPECT_EQ(logger(u"App.X")->ownLevel, LOG_ERROR);
  EXPECT_EQ(logger(u"App")->ownLevel, LOG_NULL);
  EXPECT_EQ(logger(u"App")->inheritedLevel, LOG_INFO);

  // Keyed by name, so the order of the visits does not matter to the comparison.
  struct Listing final : LoggerLevelVisitor {
    void visit(const char* name, uint32_t level) override { seen[name] = level; }
    std::map<std::string, uint32_t> seen;
  } listing;
  ASSERT_EQ(kernel_->loggerService()->eachOwnLevel(listing), HQ_OK);
  // App is missing because LOG_NULL left it without an own level. Rux is still there from the
  // configuration, and the empty name is the root.
  EXPECT_EQ(listing.seen, (std::map<std::string, uint32_t>{
                              {"", LOG_INFO}, {"App.X", LOG_ERROR}, {"Rux", LOG_ERROR}}));
}

// Keeps what the tap hands over, from any thread.
class RecordingTap final : public LogTap {
 public:
  // Copies the name and the text under the lock, so nothing kept here depends on the record's
  // pointers after the call. A null text is stored as "(null)", since a string cannot be built
  // from a null pointer.
  void take(const LogTapRecord& record) override {
    std::lock_guard lock(mutex_);
    records.push_back({record.level, record.logger,
                       record.text ? std::u16string(record.text) : std::u16string(u"(null)")});
  }
  struct Seen {
    uint32_t level;
    std::string logger;
    std::u16string text;
    // Lets EXPECT_EQ compare whole vectors, which checks the order and number of the records as
    // well as their content.
    bool operator==(const Seen&) const = default;
  };
  // Hands out a copy made under the lock, so the caller can look through it while other threads
  // still call take().
  std::vector<Seen> taken() {
    std::lock_guard lock(mutex_);
    return records;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> records;
};

// Every record written reaches the tap (a status sink's post too), and none once it is taken
// back.
TEST_F(LoggerTest, TheTapSeesEveryRecordWrittenUntilItIsTakenBack) {
  // The tap is a local variable and the kernel outlives it, so it has to be taken back before the
  // test ends.
  RecordingTap tap;
  ASSERT_EQ(kernel_->loggerService()->setTap(&tap), HQ_OK);
  logger(u"App.Tap")->hqLogWrite(LOG_ERROR, 0, 0, 0, "1", "a.cpp", 25, u"first", nullptr);
  kernel_->loggerService()->defaultLogger()->hqLogWrite(LOG_INFO, 0, 0, 0, "2", "a.cpp", 25,
                                                        nullptr, nullptr);
  // writeMessage is reached through LoggerImpl. The static_cast checks nothing at run time and
  // relies on the service handing out LoggerImpl objects.
  static_cast<LoggerImpl*>(logger(u"Kernel.Post"))->writeMessage(LOG_WARN, 0x803fcfbe, u"posted");
  ASSERT_EQ(kernel_->loggerService()->setTap(nullptr), HQ_OK);
  logger(u"App.Tap")->hqLogWrite(LOG_ERROR, 0, 0, 0, "3", "a.cpp", 25, u"after", nullptr);
  using Seen = RecordingTap::Seen;
  EXPECT_EQ(tap.taken(), (std::vector<Seen>{{LOG_ERROR, "App.Tap", u"first"},
                                            {LOG_INFO, "", u"(null)"},
                                            {LOG_WARN, "Kernel.Post", u"posted"}}));
}

// Levels change while threads log and a tap comes and goes: every record the gate lets through
// reaches the tap that is set, and nothing is read half-changed (ThreadSanitizer watches).
TEST_F(LoggerTest, LevelsAndTheTapChangeWhileThreadsLog) {
  constexpr int kThreads = 4, kRecords = 500;
  RecordingTap tap;
  ASSERT_EQ(kernel_->loggerService()->setTap(&tap), HQ_OK);
  // Counts the records that passed the gate. How many do depends on timing, anything up to 4 * 500
  // = 2000, so the tap is compared with this counter and not with a fixed number.
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      Logger* log = logger(u"App.Busy.Thread");
      for (int i = 0; i < kRecords; ++i)
        if (logGate(*log, LOG_DEBUG)) {
          log->hqLogWrite(LOG_DEBUG, 0, 0, 0, "1", "b.cpp", 25, u"busy", nullptr);
          ++written;
        }
    });
  for (int i = 0; i < 200; ++i) {
    // Even rounds set LOG_WARN, which shuts LOG_DEBUG out, and odd rounds let it through again.
    // The threads log to App.Busy.Thread, below the logger changed here, so each change has to
    // travel down to a logger in use.
    const LoggerLevel level{u"App.Busy", 8, i % 2 ? LOG_DEBUG : LOG_WARN};
    kernel_->loggerService()->setLevels(&level, 1);
  }
  for (std::thread& thread : threads) thread.join();
  // A record that passed the gate just before the level rose is counted too, so the equality holds
  // only if hqLogWrite does not drop it for its level afterwards.
  EXPECT_EQ(tap.taken().size(), size_t(written.load()));
  ASSERT_EQ(kernel_->loggerService()->setTap(nullptr), HQ_OK);
}

TEST_F(LoggerTest, WithoutLevelsTheLevelTestDecides) {
  // With LOG_NULL at the root no logger finds a level anywhere above it, so logGate has only the
  // record's own level to go by: LOG_INFO passes, LOG_DEBUG does not.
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
  // An id without a row still gives a text, made from the id as eight hex digits; the extra
  // arguments leave no trace in it.
  text = formatMsg(log, 0x12345678u, 1, 2, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"MSG 0x12345678");
  // One unknown conversion makes the whole format fail with null instead of giving part of a text.
  EXPECT_EQ(format(log, u"%q"), nullptr);
  // The star takes the 3 from the arguments as precision, so only "abc" of the six letters is
  // used.
  EXPECT_EQ(std::u16string(format(log, u"%.*s!", 3, u"abcdef")), u"abc!");
}

TEST_F(LoggerTest, FormattedTextBelongsToTheCallingThread) {
  Logger* log = logger(u"Threads");
  const char16_t* mine = format(log, u"main %d", 1);
  // The other thread has formatted and ended before the first text is read. With one buffer for
  // all threads, "main 1" would be overwritten by then.
  std::thread([&] { format(log, u"other thread %d", 2); }).join();
  EXPECT_EQ(std::u16string(mine), u"main 1");
}

TEST_F(LoggerTest, WritesOneLinePerRecordWithStampLevelNameThreadTextAndSource) {
  Logger* log = logger(u"App.Line");
  // The newline inside the text has to come out as a backslash and an n, or this one record would
  // take up two lines. The source line is passed as text, not as a number.
  log->hqLogWrite(LOG_ERROR, HQ_LOG_ERROR_RECORD, 0, 0, "123", "hatcher/core/start.cpp", 25,
                  u"first\nsecond", nullptr);
  // With a null text the last argument supplies the words of the record.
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
  // In the shape the source lines were folded into '#', so their exact values are looked up in the
  // unchanged text.
  EXPECT_NE(text.find("[hatcher/core/start.cpp:123]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[x.cpp:9]\n"), std::string::npos) << text;
}

// A file of the tree the kernel was built from is named relative to it; any other as it came.
TEST_F(LoggerTest, ASourceFileOfTheTreeIsNamedRelativeToIt) {
  Logger* log = logger(u"App.Paths");
  // The first row names this very file, so any folder the build puts in front of the tree must be
  // gone from the line. The second row has "platform/" in the middle of its path and still keeps
  // its beginning, so that folder name alone does not mark a file of the tree.
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {
      {__FILE__, " [platform/kernel/tests/logger_test.cpp:7]\n"},
      {"/elsewhere/platform/x.cpp", " [/elsewhere/platform/x.cpp:7]\n"},
      {"relative/y.cpp", " [relative/y.cpp:7]\n"},
  };
  for (const auto& c : cases) log->hqLogWrite(LOG_WARN, 0, 0, 0, "7", c.path, 25, u"text", nullptr);
  std::string text = logText();
  // Each expected piece begins with a space and the bracket, so a prefix left in front of the path
  // would make the search fail.
  for (const auto& c : cases) EXPECT_NE(text.find(c.shown), std::string::npos) << c.path << "\n" << text;
}

TEST_F(LoggerTest, ARecordOfACatalogueMessageCarriesItsId) {
  Logger* log = logger(u"App.Ids");
  log->hqLogWrite(LOG_WARN, 0, 0, 0, "1", "a.cpp", 25, nullptr, formatMsg(log, HQ_E_SYSQ_UNKNOWN, 77u));
  log->hqLogWrite(LOG_WARN, 0, 0, 0, "2", "a.cpp", 25, format(log, u"plain %d", 1), nullptr);
  // A text of the caller's own is no catalogue message, even right after one was made.
  formatMsg(log, HQ_E_SYSQ_UNKNOWN, 78u);
  log->hqLogWrite(LOG_WARN, 0, 0, 0, "3", "a.cpp", 25, nullptr, u"own text");
  std::string text = logText();
  char id[24];
  // The search text begins with the bracket that closes the thread id, so the message id has to
  // follow directly. It takes 15 characters and a terminator, which fits in the 24.
  std::snprintf(id, sizeof id, "] [0x%08x] ", HQ_E_SYSQ_UNKNOWN);
  // The records are cut apart at the first two newlines. If there were none at all, first + 1
  // would wrap to 0 and second would be npos as well, so the one assert covers both searches.
  size_t first = text.find('\n'), second = text.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_NE(text.substr(0, first).find(id), std::string::npos) << text;
  EXPECT_EQ(text.substr(first, second - first).find("[0x"), std::string::npos) << text;
  EXPECT_EQ(text.substr(second).find("[0x"), std::string::npos) << text;
}

// Threads writing at once: every record arrives whole, on its own line, exactly once.
TEST_F(LoggerTest, RecordsOfManyThreadsArriveWholeAndOnce) {
  constexpr int kThreads = 8, kRecords = 2000;
  Logger* log = logger(u"App.Many");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // The formatted text belongs to this thread and is passed on before the thread formats
        // again, so neither the other threads nor the next round can change it under the write.
        const char16_t* text = format(log, u"record %d.%d padding-padding-padding-padding", t, i);
        log->hqLogWrite(LOG_INFO, 0, 0, 0, "1", "m.cpp", 25, text, nullptr);
      }
    });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kRecords, 0));
  std::istringstream lines(logText());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    size_t at = line.find("] record ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "] record %d.%d padding-padding-padding-padding [m.cpp:1]", &t, &i), 2)
        << line;
    // The numbers come out of the log text, so they are checked against 8 threads and 2000 records
    // before they serve as indexes into seen.
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kRecords) << line;
    ++seen[t][i];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kRecords);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(seen[t][i], 1) << t << "." << i;
}

TEST_F(LoggerTest, DiagContextKeepsPushedAndSetValuesPerThread) {
  DiagContext* diag = kernel_->loggerService()->hqDiagContext(1);
  ASSERT_NE(diag, nullptr);
  // Only the address of this variable matters. It is passed as if it were text, so the push must
  // keep the pointer as it is and never read through it; the pop below has to give back the same
  // one.
  int compRef = 0;
  auto* pushed = reinterpret_cast<const char16_t*>(&compRef);
  EXPECT_EQ(diag->hqDiagPush(0, 0, u"RuxE.Session", 12, pushed), 1);
  ASSERT_EQ(diag->hqDiagSet(u"Client.UserName", 15, u"alice", 0), HQ_OK);
  EXPECT_EQ(std::u16string(diag->hqDiagGet(u"Client.UserName", 15)), u"alice");
  // A new thread starts with a context of its own, so the name set by the main thread is not found
  // there.
  std::thread([&] {
    EXPECT_EQ(kernel_->loggerService()->hqDiagContext(1)->hqDiagGet(u"Client.UserName", 15),
              nullptr);
  }).join();
  const char16_t* old = nullptr;
  EXPECT_EQ(diag->hqDiagPop(u"RuxE.Session", 12, &old), HQ_OK);
  EXPECT_EQ(old, pushed);
  // One push allows one pop, and the second finds nothing left under the name.
  EXPECT_EQ(diag->hqDiagPop(u"RuxE.Session", 12, &old), HQ_E_VALUE_NOT_FOUND);
  diag->hqDiagSet(u"Client.UserName", 15, nullptr, 0);
}

}  // namespace
}  // namespace hq::test
