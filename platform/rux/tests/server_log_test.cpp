// The generic log entries: the stream log configuration judged whole and applied to the kernel's
// logger tree, read back, and the server appender seen through RuxServerAppenderView views.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hq/logger.h"
#include "hq/rux_runtime_classes.h"
#include "hq/text.h"
#include "platform/rux/classes/runtime_class.h"
#include "platform/rux/runtime_memory.h"
#include "platform/rux/services/server_log.h"
#include "platform/rux/services/server_log_config.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

using rux::LevelChange;

constexpr uint16_t kGetRecords = 3;

// A configuration array of (logger, level) texts; std::nullopt leaves that string null.
using ConfigEntry = std::pair<std::optional<std::u16string>, std::optional<std::u16string>>;

// The caller owns the string. A null result differs from an empty text, which becomes a string of
// zero units: readLogConfig takes an empty level as "inherit" but refuses a null one.
RuxString* stringOf(const std::optional<std::u16string>& text) {
  if (!text) return nullptr;
  RuxString* string = nullptr;
  EXPECT_EQ(rux::makeString(static_cast<uint32_t>(text->size()), &string), HQ_OK);
  std::copy(text->begin(), text->end(), string->text());
  return string;
}

struct Config {
  explicit Config(const std::vector<ConfigEntry>& entries, uint32_t type = RUX_ARRAY_LOG_CONFIG) {
    // Another element kind gets an array without elements, and the entries are ignored, because
    // logConfig() fits only a configuration array.
    EXPECT_EQ(rux::makeArray(type, type == RUX_ARRAY_LOG_CONFIG ? entries.size() : 0, &array),
              HQ_OK);
    if (type != RUX_ARRAY_LOG_CONFIG) return;
    for (size_t i = 0; i < entries.size(); ++i)
      array->logConfig()[i] = {stringOf(entries[i].first), stringOf(entries[i].second)};
  }
  ~Config() { rux::freeArray(array, true); }
  RuxArray* array = nullptr;
};

// Copies the texts, so the result outlives the array. The array and both strings of each entry
// must be non-null, which rules out a Config built with std::nullopt.
std::vector<ConfigEntry> entriesOf(const RuxArray* array) {
  std::vector<ConfigEntry> out;
  for (uint64_t i = 0; i < array->count; ++i) {
    const RuxLogConfigEntry& entry = array->logConfig()[i];
    out.push_back({std::u16string(entry.logger->text(), entry.logger->units()),
                   std::u16string(entry.level->text(), entry.level->units())});
  }
  return out;
}

// Runs readLogConfig alone, without a kernel. In the first case App.X appears twice and both
// changes come out in order, so duplicates are not merged here, and "root" comes out as the empty
// name.
TEST(StreamLogConfig, EntriesAreJudgedWholeBeforeAnythingIsTaken) {
  // A high surrogate with no low one after it is not valid UTF-16. It is built from its number
  // because a universal character name cannot denote a surrogate.
  const std::u16string loneSurrogate(1, char16_t(0xD800));
  struct Case {
    const char* name;
    std::vector<ConfigEntry> entries;
    std::vector<LevelChange> changes;  // empty with `why` set: refused
    const char* why = "";
  } cases[] = {
      {"levels in any case, empty inherits, root named",
       {{u"App.X", u"debug"}, {u"Rux", u""}, {u"root", u"WARN"}, {u"App.X", u"Off"}},
       {{u"App.X", LOG_DEBUG}, {u"Rux", LOG_NULL}, {u"", LOG_WARN}, {u"App.X", LOG_OFF}}},
      {"every level name",
       {{u"a", u"ALL"}, {u"b", u"TRACE"}, {u"c", u"INFO"}, {u"d", u"ERROR"}, {u"e", u"FATAL"}},
       {{u"a", LOG_ALL}, {u"b", LOG_TRACE}, {u"c", LOG_INFO}, {u"d", LOG_ERROR}, {u"e", LOG_FATAL}}},
      {"none", {}, {}},
      {"empty name after a good entry", {{u"App", u"DEBUG"}, {u"", u"INFO"}}, {},
       "entry 2: no logger name"},
      {"null name", {{std::nullopt, u"INFO"}}, {}, "entry 1: no logger name"},
      {"null level", {{u"App", std::nullopt}}, {}, "entry 1: no level"},
      {"unknown level", {{u"App", u"LOUD"}}, {}, "entry 1: an unknown level"},
      {"level with blanks", {{u"App", u" INFO"}}, {}, "entry 1: an unknown level"},
      {"name not well-formed", {{loneSurrogate, u"INFO"}}, {},
       "entry 1: the logger name is not well-formed text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config(c.entries);
    // The stale element shows that an accepted configuration replaces the list instead of adding
    // to it: the "none" case passes only if the list comes back empty.
    std::vector<LevelChange> changes{{u"stale", 1}};
    std::string why;
    Status status = rux::readLogConfig(config.array, &changes, &why);
    // An expected `why` that is empty stands for HQ_OK, and any other text for a refusal. The list
    // is compared only after HQ_OK.
    EXPECT_EQ(status, *c.why ? HQ_E_RUX_LOG_CONFIG : HQ_OK);
    EXPECT_EQ(why, c.why);
    if (status == HQ_OK) {
      EXPECT_EQ(changes, c.changes);
    }
  }
  std::vector<LevelChange> changes;
  std::string why;
  // This array has no elements yet is refused, so a wrong kind counts even with nothing to read.
  // The expected message is tied to the numeric value of RUX_ARRAY_STRING.
  Config strings(std::vector<ConfigEntry>{{u"x", u"y"}}, RUX_ARRAY_STRING);
  EXPECT_EQ(rux::readLogConfig(strings.array, &changes, &why), HQ_E_RUX_LOG_CONFIG);
  EXPECT_EQ(why, "an array of element kind 10");
  EXPECT_EQ(rux::readLogConfig(nullptr, &changes, &why), HQ_OK);
  EXPECT_TRUE(changes.empty());
}

TEST(StreamLogConfig, AMadeConfigurationReadsBackAsItsLevels) {
  RuxArray* made = nullptr;
  // The root logger goes in under its empty name, is written as "root" and is read back as the
  // empty name, so the two functions undo each other.
  ASSERT_EQ(rux::makeLogConfig({{u"", LOG_WARN}, {u"App.X", LOG_TRACE}}, &made), HQ_OK);
  EXPECT_EQ(entriesOf(made), (std::vector<ConfigEntry>{{u"root", u"WARN"}, {u"App.X", u"TRACE"}}));
  std::vector<LevelChange> changes;
  std::string why;
  ASSERT_EQ(rux::readLogConfig(made, &changes, &why), HQ_OK);
  EXPECT_EQ(changes, (std::vector<LevelChange>{{u"", LOG_WARN}, {u"App.X", LOG_TRACE}}));
  rux::freeArray(made, true);
}

// The entries through a kernel: levels set and read back, a refused configuration changing
// nothing, and the appender's records seen through views.
class ServerLogTest : public testing::RuntimeFixture {
 protected:
  KernelConfig kernelConfig() override {
    KernelConfig config;
    config.rootLevel = LOG_INFO;
    config.loggerLevels = {{"Rux", LOG_WARN}};
    return config;
  }
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("alice");
    log.attach(kernel.get());
  }
  void TearDown() override {
    // The tap is cleared while the kernel still exists, and the context ends before the base class
    // tears down. `log` is a member and lives on until the fixture is destroyed.
    kernel->loggerService()->setTap(nullptr);
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  Logger* logger(const char16_t* name) {
    return kernel->loggerService()->hqLoggerByName(name, textLength(name));
  }
  void write(const char16_t* name, const char16_t* text, uint32_t level = LOG_INFO) {
    Logger* to = logger(name);
    // The gate decides first: with Rux at WARN, an INFO record for Rux.Remote stops here and
    // hqLogWrite is not called.
    if (hqLogGate(to, level)) to->hqLogWrite(level, 0, 0, 0, "1", "t.cpp", 25, text, nullptr);
  }
  std::vector<ConfigEntry> streamLogCfg() {
    RuxArray* out = nullptr;
    EXPECT_EQ(log.getStreamLogCfg(nullptr, &ctx, &out), HQ_OK);
    // The returned array is the caller's to free. A null one reads as no entries, because
    // entriesOf would dereference it.
    std::vector<ConfigEntry> entries = out ? entriesOf(out) : std::vector<ConfigEntry>{};
    rux::freeArray(out, true);
    return entries;
  }
  struct Records {
    std::vector<double> times;
    std::vector<std::u16string> levels, loggers, messages;
  };
  // Copies the texts and then frees the array, so an array may be passed only once. Null gives an
  // empty list.
  static std::vector<std::u16string> take(RuxArray* array) {
    std::vector<std::u16string> out;
    for (uint64_t i = 0; array && i < array->count; ++i)
      out.emplace_back(array->strings()[i]->text(), array->strings()[i]->units());
    rux::freeArray(array, true);
    return out;
  }
  // A view of the appender as `filter` opens it, read and let go.
  Records view(const std::u16string& filter) {
    RuxString* text = stringOf(filter);
    RuxInterface* itf = nullptr;
    EXPECT_EQ(log.getAppenderView(nullptr, &ctx, text, &itf), HQ_OK);
    // The filter is freed as soon as the view is open and before any record is read, so the view
    // must not depend on the caller's string.
    rux::freeString(text);
    Records records;
    if (!itf) return records;
    RuxArray *times = nullptr, *levels = nullptr, *loggers = nullptr, *messages = nullptr;
    ArgCell cells[4] = {ruxArgCell<RUX_ARG_ARRAY_OUT>(&times), ruxArgCell<RUX_ARG_ARRAY_OUT>(&levels),
                        ruxArgCell<RUX_ARG_ARRAY_OUT>(&loggers),
                        ruxArgCell<RUX_ARG_ARRAY_OUT>(&messages)};
    EXPECT_EQ(rux::callRuntimeInterface(itf, &ctx, kGetRecords, cells, 4), HQ_OK);
    itf->release(&ctx, nullptr);
    if (times) {
      const auto* values = static_cast<const double*>(times->elements);
      records.times.assign(values, values + times->count);
      rux::freeArray(times, true);
    }
    records.levels = take(levels);
    records.loggers = take(loggers);
    records.messages = take(messages);
    return records;
  }

  CallCtx ctx;
  rux::ServerLog log;
};

TEST_F(ServerLogTest, LevelsAreSetAndReadBackAsAConfiguration) {
  EXPECT_EQ(streamLogCfg(), (std::vector<ConfigEntry>{{u"root", u"INFO"}, {u"Rux", u"WARN"}}));
  // An empty level takes away the logger's own level: Rux drops out of the configuration read
  // back, and Rux.Remote then inherits ERROR from root. App.X.Y gets DEBUG from App.X.
  Config config({{u"App.X", u"debug"}, {u"Rux", u""}, {u"root", u"ERROR"}});
  ASSERT_EQ(log.setStreamLogCfg(nullptr, &ctx, config.array), HQ_OK);
  EXPECT_EQ(streamLogCfg(), (std::vector<ConfigEntry>{{u"root", u"ERROR"}, {u"App.X", u"DEBUG"}}));
  EXPECT_EQ(logger(u"App.X.Y")->inheritedLevel, LOG_DEBUG);
  EXPECT_EQ(logger(u"Rux.Remote")->inheritedLevel, LOG_ERROR);
  // A null configuration is accepted and changes nothing; it does not reset the tree.
  EXPECT_EQ(log.setStreamLogCfg(nullptr, &ctx, nullptr), HQ_OK);
  EXPECT_EQ(streamLogCfg(), (std::vector<ConfigEntry>{{u"root", u"ERROR"}, {u"App.X", u"DEBUG"}}));
}

TEST_F(ServerLogTest, AMalformedEntryChangesNoLevelAndSaysWhichItWas) {
  // App.A is well-formed and comes first, so a setter that applied entries while reading them
  // would leave it at DEBUG. Its own level must still be unset.
  Config config({{u"App.A", u"DEBUG"}, {u"App.B", u"LOUD"}});
  EXPECT_EQ(log.setStreamLogCfg(nullptr, &ctx, config.array), HQ_E_RUX_LOG_CONFIG);
  EXPECT_EQ(ctx.resultCode, HQ_E_RUX_LOG_CONFIG);
  ASSERT_NE(ctx.exceptionText, 0u);
  // The context holds the text's address as an integer, so it is cast back and read up to its
  // terminating zero. Entries are counted from 1.
  std::u16string text(reinterpret_cast<const char16_t*>(ctx.exceptionText));
  EXPECT_NE(text.find(u"entry 2: an unknown level"), std::u16string::npos);
  EXPECT_EQ(logger(u"App.A")->ownLevel, LOG_NULL);
  EXPECT_EQ(streamLogCfg(), (std::vector<ConfigEntry>{{u"root", u"INFO"}, {u"Rux", u"WARN"}}));
}

// What the tree writes reaches the appender; a level set through the configuration changes what
// it holds from then on; a view keeps what was there when it was made.
TEST_F(ServerLogTest, TheAppenderHoldsWhatTheTreeWritesAndAViewKeepsItsMoment) {
  write(u"App.Refresh", u"first");
  write(u"Rux.Remote", u"quiet");  // below the logger's WARN: not written
  write(u"Rux.Remote", u"loud", LOG_ERROR);
  // OFF on App reaches App.Refresh by inheritance, so the next write fails the gate, while the
  // record already held stays.
  Config quieter(std::vector<ConfigEntry>{{u"App", u"OFF"}});
  ASSERT_EQ(log.setStreamLogCfg(nullptr, &ctx, quieter.array), HQ_OK);
  write(u"App.Refresh", u"silenced");

  Records all = view(u"");
  EXPECT_EQ(all.messages, (std::vector<std::u16string>{u"first", u"loud"}));
  EXPECT_EQ(all.loggers, (std::vector<std::u16string>{u"App.Refresh", u"Rux.Remote"}));
  EXPECT_EQ(all.levels, (std::vector<std::u16string>{u"INFO", u"ERROR"}));
  ASSERT_EQ(all.times.size(), 2u);
  EXPECT_GT(all.times[0], 1.7e9);  // seconds since 1970, not some other epoch

  RuxInterface* kept = nullptr;
  // Matching ignores case: `rux` picks the record of Rux.Remote and leaves out the one of
  // App.Refresh.
  RuxString* filter = stringOf(u"rux");
  ASSERT_EQ(log.getAppenderView(nullptr, &ctx, filter, &kept), HQ_OK);
  rux::freeString(filter);
  // Clearing comes after the view is opened and before it is read: a new view is empty, while the
  // kept one still gives its record.
  EXPECT_EQ(log.clearAppender(nullptr, &ctx), HQ_OK);
  EXPECT_TRUE(view(u"").messages.empty());
  RuxArray *times = nullptr, *levels = nullptr, *loggers = nullptr, *messages = nullptr;
  ArgCell cells[4] = {ruxArgCell<RUX_ARG_ARRAY_OUT>(&times), ruxArgCell<RUX_ARG_ARRAY_OUT>(&levels),
                      ruxArgCell<RUX_ARG_ARRAY_OUT>(&loggers),
                      ruxArgCell<RUX_ARG_ARRAY_OUT>(&messages)};
  ASSERT_EQ(rux::callRuntimeInterface(kept, &ctx, kGetRecords, cells, 4), HQ_OK);
  kept->release(&ctx, nullptr);
  EXPECT_EQ(take(messages), (std::vector<std::u16string>{u"loud"}));
  rux::freeArray(times, true);
  take(levels);
  take(loggers);
}

// The runtime's own record lends the log table to every bound context.
TEST_F(ServerLogTest, BoundContextsReachTheRuntimesLogTable) {
  ASSERT_NE(ctx.serverServices, nullptr);
  // The table expected here is the runtime's own `serverLog`, not the fixture's `log`, which is a
  // separate object.
  EXPECT_EQ(ctx.serverServices->log, &rux::runtime().serverLog);
}

}  // namespace
}  // namespace hq
