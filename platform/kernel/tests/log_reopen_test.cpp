// A log rotation renames the file and asks for it to be opened again: no record is lost or
// doubled across the two files, and what is logged after the reopen goes to the new file.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hq/text.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class LogReopenTest : public KernelTest {
 protected:
  void log(const char16_t* text) {
    Logger* logger = kernel_->loggerService()->hqLoggerByName(u"App.Reopen", 10);
    logger->hqLogWrite(LOG_INFO, 0, 0, 0, nullptr, nullptr, 0, text, nullptr);
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The one writer of this process that writes to the fixture's file.
  static const LogReopen* mine(const std::vector<LogReopen>& done, const std::string& path) {
    for (const LogReopen& one : done)
      if (one.path == path) return &one;
    return nullptr;
  }
};

TEST_F(LogReopenTest, RecordsAfterTheReopenGoToTheNewFileAndTheOldKeepsItsOwn) {
  log(u"before rotation");
  flushLogWriters();
  std::filesystem::path rotated = dir_ / "kernel.log.1";
  std::filesystem::rename(config_.logFile, rotated);
  log(u"renamed, not reopened yet");
  flushLogWriters();
  std::vector<LogReopen> results = reopenLogFiles();
  const LogReopen* done = mine(results, config_.logFile);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, 0);
  log(u"after the reopen");
  std::string old = read(rotated), fresh = logText();
  EXPECT_NE(old.find("before rotation"), std::string::npos) << old;
  EXPECT_NE(old.find("renamed, not reopened yet"), std::string::npos) << old;
  EXPECT_EQ(old.find("after the reopen"), std::string::npos) << old;
  EXPECT_NE(fresh.find("after the reopen"), std::string::npos) << fresh;
}

TEST_F(LogReopenTest, AFileThatCannotBeOpenedAgainKeepsTheOldOne) {
  std::filesystem::path rotated = dir_ / "kernel.log.1";
  std::filesystem::rename(config_.logFile, rotated);
  std::filesystem::create_directory(config_.logFile);  // the path now names a folder
  std::vector<LogReopen> results = reopenLogFiles();
  const LogReopen* done = mine(results, config_.logFile);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->error, EISDIR);
  log(u"still written");
  flushLogWriters();
  EXPECT_NE(read(rotated).find("still written"), std::string::npos);
}

// Threads keep logging while the file is renamed and reopened again and again: every record is
// in one of the files, once.
TEST_F(LogReopenTest, RecordsOfLoggingThreadsSurviveRepeatedRotations) {
  constexpr int kThreads = 4, kRecords = 1500, kRotations = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      char16_t text[32];
      for (int i = 0; i < kRecords; ++i) {
        std::string ascii = "rec " + std::to_string(t) + "." + std::to_string(i) + " end";
        for (size_t c = 0; c <= ascii.size(); ++c) text[c] = char16_t(ascii.c_str()[c]);
        log(text);
      }
    });
  for (int r = 0; r < kRotations; ++r) {
    std::filesystem::rename(config_.logFile, dir_ / ("kernel.log." + std::to_string(r)));
    ASSERT_TRUE(mine(reopenLogFiles(), config_.logFile));
  }
  for (std::thread& thread : threads) thread.join();
  std::string all = logText();
  for (int r = 0; r < kRotations; ++r) all += read(dir_ / ("kernel.log." + std::to_string(r)));
  std::vector<int> seen(kThreads * kRecords, 0);
  std::istringstream lines(all);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("] rec ");
    if (at == std::string::npos) continue;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "] rec %d.%d end", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kRecords) << line;
    ++seen[t * kRecords + i];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kRecords);
  for (int n : seen) ASSERT_EQ(n, 1);
}

}  // namespace
}  // namespace hq::test
