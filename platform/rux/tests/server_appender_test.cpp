// The server appender on its own: bounded ring, cut messages, the name filter, and records
// arriving from many threads while views are taken and the ring is cleared.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "hq/log_level.h"
#include "platform/rux/services/server_appender.h"

namespace hq::rux {
namespace {

// Feeds records straight into an appender through take and examines what snapshot returns for a
// given filter. The single-threaded tests fix what is kept, in what order and in what form, and
// the last one repeats the reading under concurrent writers and clears. The helpers turn plain
// text into records and records back into message lists. wide copies byte by byte, so it suits
// ASCII text only.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The record only points at the caller's name and text. Tests pass temporaries and read the
// messages later, so the appender has to copy both within take.
void write(ServerAppender& appender, const char* logger, const std::u16string& text,
           uint32_t level = LOG_INFO) {
  appender.take(LogTapRecord{level, logger, text.c_str()});
}

std::vector<std::u16string> messages(const std::vector<AppenderRecord>& records) {
  std::vector<std::u16string> out;
  for (const AppenderRecord& record : records) out.push_back(record.message);
  return out;
}

TEST(ServerAppender, KeepsTheLatestRecordsOldestFirst) {
  ServerAppender appender;
  // Five records more than fit: m0 to m4 are pushed out and m5 becomes the oldest one held.
  const size_t total = ServerAppender::kCapacity + 5;
  for (size_t i = 0; i < total; ++i) write(appender, "App.X", wide("m" + std::to_string(i)));
  std::vector<AppenderRecord> held = appender.snapshot(CategoryFilter());
  ASSERT_EQ(held.size(), ServerAppender::kCapacity);
  EXPECT_EQ(held.front().message, u"m5");
  EXPECT_EQ(held.back().message, wide("m" + std::to_string(total - 1)));
  EXPECT_LE(held.front().time, held.back().time);
  appender.clear();
  EXPECT_TRUE(appender.snapshot(CategoryFilter()).empty());
}

TEST(ServerAppender, KeepsLevelNameAndAMessageCutToItsBound) {
  ServerAppender appender;
  // The two gaps a record can have: an empty logger name is kept as root, and a null message as an
  // empty text.
  appender.take(LogTapRecord{LOG_WARN, "", nullptr});
  write(appender, "Rux.Remote", std::u16string(ServerAppender::kMessageUnits + 10, u'x'),
        LOG_ERROR);
  std::vector<AppenderRecord> held = appender.snapshot(CategoryFilter());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].logger, u"root");
  EXPECT_EQ(held[0].level, uint32_t{LOG_WARN});
  EXPECT_EQ(held[0].message, u"");
  EXPECT_EQ(held[1].logger, u"Rux.Remote");
  EXPECT_EQ(held[1].message.size(), ServerAppender::kMessageUnits);
}

TEST(ServerAppender, AViewHoldsTheRecordsItsFilterAdmits) {
  ServerAppender appender;
  write(appender, "App.ServerHatcher.Refresh", u"a");
  write(appender, "Rux.Remote", u"b");
  write(appender, "Kernel.Status", u"c");
  write(appender, "", u"d");
  // The filter is a list separated by commas, with blanks around the parts ignored and case
  // disregarded. Thus " App.ServerHatcher , kernel" admits a and c, a blank filter admits
  // everything, and "Root" finds the record written with an empty name.
  struct Case {
    std::u16string filter;
    std::vector<std::u16string> shown;
  } cases[] = {
      {u"", {u"a", u"b", u"c", u"d"}},
      {u"   ", {u"a", u"b", u"c", u"d"}},
      {u"rux.", {u"b"}},
      {u" App.ServerHatcher , kernel", {u"a", u"c"}},
      {u"Root", {u"d"}},
      {u"Nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter.begin(), c.filter.end()));
    EXPECT_EQ(messages(appender.snapshot(CategoryFilter(c.filter))), c.shown);
  }
}

// Writers on several threads, a reader and a clearer at once: each view holds whole records, each
// thread's in the order it wrote them, never more than the bound.
TEST(ServerAppender, RecordsFromManyThreadsStayWholeAndInOrder) {
  constexpr int kThreads = 6, kRecords = 800;
  ServerAppender appender;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      std::string logger = "App.T" + std::to_string(t);
      for (int i = 0; i < kRecords; ++i) write(appender, logger.c_str(), wide(std::to_string(i)));
    });
  std::thread clearer([&] {
    for (int i = 0; i < 20; ++i) appender.clear();
  });
  for (int round = 0; round < 50; ++round) {
    std::vector<AppenderRecord> held = appender.snapshot(CategoryFilter());
    ASSERT_LE(held.size(), ServerAppender::kCapacity);
    // Starts at -1 so that record 0 of each thread passes the strict comparison.
    std::vector<int> last(kThreads, -1);
    for (const AppenderRecord& record : held) {
      // The last character of the logger name is the thread's number, which works for up to ten
      // threads.
      int t = record.logger.back() - u'0';
      int i = std::stoi(std::string(record.message.begin(), record.message.end()));
      // Gaps are allowed, because clears and overwriting drop records; a repeated or reordered
      // record is not.
      ASSERT_GT(i, last[t]);
      last[t] = i;
    }
  }
  for (std::thread& writer : writers) writer.join();
  clearer.join();
  EXPECT_LE(appender.snapshot(CategoryFilter()).size(), ServerAppender::kCapacity);
}

}  // namespace
}  // namespace hq::rux
