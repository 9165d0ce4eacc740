// The grid settings file: what it is read as, what it is refused for (with the line), which file
// is read, and the user map's answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "hq/hqegrid.h"
#include "platform/extensions/hqegrid/grid_info.h"
#include "platform/extensions/hqegrid/grid_job.h"
#include "platform/extensions/hqegrid/grid_settings.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/testsupport/recording_sink.h"
#include "runtime/testsupport/temp_file.h"

namespace hq {
namespace {

// Shared by the parser, info and user map tests, so a change here affects all three. It mixes
// spaces around keys and values with none, has a section without keys for the defaults, and maps
// users to an existing account, to a missing one and to nobody.
constexpr char kSample[] =
    "# the tests' grid\n"
    "[appserver Orders Server]\n"
    "  kind = Zel  \n"
    "partition=batch\n"
    "account = orders\n"
    "timeout = 12\n"
    "options = -a -b \"c d\"\n"
    "resource = gpu\n"
    "\n"
    "[appserver Plain]\n"
    "[appserver Anywhere]\n"
    "resource = gpu\n"
    "noresource = yes\n"
    "[usermap Orders Server]\n"
    "alice = root\n"
    "bob = gridbob-has-no-account\n"
    "carol =\n"
    "DOMAIN\\dave = root\n";

TEST(GridSettings, ReadsSectionsKeysAndDefaults) {
  GridSettings settings;
  GridSettingsError error = parseGridSettings(kSample, &settings);
  ASSERT_EQ(error.why, nullptr) << error.line;
  const GridAppServer* orders = settings.appServer("Orders Server");
  ASSERT_NE(orders, nullptr);
  // The line is "  kind = Zel  "; blanks around the key and the value are dropped, and the value's
  // case is kept.
  EXPECT_EQ(orders->kind, "Zel");
  EXPECT_EQ(orders->partition, "batch");
  EXPECT_EQ(orders->account, "orders");
  EXPECT_EQ(orders->timeOutSeconds, 12u);
  // The quotes stay in the value: the parser hands options on as one text and does not split them.
  EXPECT_EQ(orders->options, "-a -b \"c d\"");
  const GridAppServer* plain = settings.appServer("Plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->kind, "slurm");
  EXPECT_EQ(plain->partition, "");
  EXPECT_EQ(plain->timeOutSeconds, kGridDefaultTimeOutSeconds);
  // Section names are matched by exact case.
  EXPECT_EQ(settings.appServer("orders server"), nullptr);
  const GridUserMap* map = settings.userMap("Orders Server");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->lines.size(), 4u);
  EXPECT_EQ(map->lines[2].user, "carol");
  // A user with nothing after the '=' is kept with an empty grid user. The user map needs this to
  // tell "mapped to nobody" from "not named".
  EXPECT_EQ(map->lines[2].gridUser, "");
  EXPECT_EQ(map->lines[3].user, "DOMAIN\\dave");
}

TEST(GridSettings, RefusesWithTheLine) {
  using namespace std::literals;
  const struct {
    std::string_view text;
    uint32_t line;
  } kCases[] = {
      {"kind = slurm\n"sv, 1},                           // before any section
      {"[appserver A]\nkind slurm\n"sv, 2},              // no '='
      {"[appserver A]\ncolour = red\n"sv, 2},            // unknown key
      {"[appserver A]\nkind = a\nkind = b\n"sv, 3},      // key twice
      {"[appserver A]\n[appserver A]\n"sv, 2},           // section twice
      {"[usermap A]\nx = y\n[usermap A]\n"sv, 3},        // user map twice
      {"[usermap A]\nx = y\nx = z\n"sv, 3},              // user twice
      {"[queue A]\n"sv, 1},                              // unknown section kind
      {"[appserver]\n"sv, 1},                            // no name
      {"[appserver A\n"sv, 1},                           // unclosed header
      {"[appserver A]\n = value\n"sv, 2},                // no key
      {"[appserver A]\ntimeout = 0\n"sv, 2},             // out of range
      {"[appserver A]\ntimeout = 3601\n"sv, 2},
      {"[appserver A]\ntimeout = 1O\n"sv, 2},
      {"[appserver A]\nnoresource = 1\n"sv, 2},        // neither yes nor no
      {"[appserver A]\nresource = a\nresource = b\n"sv, 3},
      {"[appserver A]\nkind = \xff\n"sv, 0},             // not UTF-8
      {"[appserver A]\nkind = a\0b\n"sv, 0},             // NUL
  };
  for (const auto& c : kCases) {
    GridSettings settings;
    // A refused text must leave the caller's settings as they were, so an entry put in beforehand
    // has to survive alone, even where the text held valid lines before the bad one.
    settings.appServers.emplace_back().name = "untouched";
    GridSettingsError error = parseGridSettings(c.text, &settings);
    EXPECT_NE(error.why, nullptr) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    ASSERT_EQ(settings.appServers.size(), 1u);
    EXPECT_EQ(settings.appServers[0].name, "untouched");
  }
}

// A kernel whose host values are `options`.
KernelHandle kernelWith(std::vector<std::string> options) {
  KernelConfig config;
  config.options = std::move(options);
  return createHostKernel(config);
}

TEST(GridSettings, FileIsTheHostValueThenTheEnvironmentThenTheDefault) {
  // The variable is set before the first check, so that check shows the host value winning over it
  // and not merely being the only one there.
  setenv("HQ_GRID_SETTINGS", "/from/environment", 1);
  EXPECT_EQ(gridSettingsPath(kernelWith({"GRID.SETTINGS=/from/host"}).get()), "/from/host");
  EXPECT_EQ(gridSettingsPath(kernelWith({}).get()), "/from/environment");
  // The variable belongs to the whole process, so it is removed both to reach the default and to
  // keep it from later tests.
  unsetenv("HQ_GRID_SETTINGS");
  EXPECT_EQ(gridSettingsPath(kernelWith({}).get()), "/etc/srvhatch/grid.conf");
}

TEST(GridSettings, UnreadableOrRefusedFileIsPostedWithItsReason) {
  testing::TempFile file("[appserver A]\nfoo = 1\n");
  testing::RecordingSink sink;
  GridSettings settings;
  EXPECT_EQ(loadGridSettings(file.path(), &settings, &sink), HQ_E_GRID_SETTINGS);
  EXPECT_EQ(loadGridSettings("/no/such/file", &settings, &sink), HQ_E_GRID_SETTINGS);
  ASSERT_EQ(sink.ids(), (std::vector<uint32_t>{HQ_E_GRID_SETTINGS, HQ_E_GRID_SETTINGS}));
  EXPECT_NE(sink.posts[0].text.find(u"line 2"), std::u16string::npos);
}

TEST(GridInfo, AnswersTheApplicationServersSection) {
  testing::TempFile file(kSample);
  KernelHandle kernel = kernelWith({"GRID.SETTINGS=" + file.path()});
  testing::RecordingSink sink;
  GridInfo info;
  const std::u16string name = u"Orders Server";
  ASSERT_EQ(queryGridInfo(kernel.get(), name.data(), name.size(), &info, &sink), HQ_OK);
  EXPECT_EQ(std::u16string(info.kind, info.kindLength), u"Zel");
  EXPECT_EQ(std::u16string(info.partition, info.partitionLength), u"batch");
  EXPECT_EQ(std::u16string(info.account, info.accountLength), u"orders");
  EXPECT_EQ(std::u16string(info.options, info.optionsLength), u"-a -b \"c d\"");
  EXPECT_EQ(info.timeOutSeconds, 12u);
  EXPECT_EQ(std::u16string(info.resource, info.resourceLength), u"gpu");
  // The section names a resource but has no noresource key, which reads as 0. Only the section
  // with noresource = yes gives 1 further down.
  EXPECT_EQ(info.noResource, 0);
  EXPECT_EQ(freeGridInfo(&info), HQ_OK);
  // Freeing also resets the struct's extension pointer, so a freed answer can be told from a live
  // one.
  EXPECT_EQ(info.extension, nullptr);

  const std::u16string plain = u"Plain";
  GridInfo none;
  ASSERT_EQ(queryGridInfo(kernel.get(), plain.data(), plain.size(), &none, &sink), HQ_OK);
  // Values the section leaves out come back as null pointers with length 0 and not as empty texts.
  EXPECT_EQ(none.partition, nullptr);
  EXPECT_EQ(none.options, nullptr);
  EXPECT_EQ(none.optionsLength, 0u);
  EXPECT_EQ(none.resource, nullptr);
  EXPECT_EQ(none.noResource, 0);
  freeGridInfo(&none);

  const std::u16string anywhere = u"Anywhere";
  GridInfo unnamed;
  ASSERT_EQ(queryGridInfo(kernel.get(), anywhere.data(), anywhere.size(), &unnamed, &sink), HQ_OK);
  EXPECT_EQ(unnamed.noResource, 1);
  freeGridInfo(&unnamed);

  const std::u16string unknown = u"Elsewhere";
  GridInfo missing;
  EXPECT_EQ(queryGridInfo(kernel.get(), unknown.data(), unknown.size(), &missing, &sink), HQ_E_GRID_APP_SERVER);
  // The same sink served all four queries, so a single id also shows that the three successful
  // ones posted nothing.
  EXPECT_EQ(sink.ids(), std::vector<uint32_t>{HQ_E_GRID_APP_SERVER});
}

TEST(GridUserMap, AnswersEachCaseOnce) {
  testing::TempFile file(kSample);
  KernelHandle kernel = kernelWith({"GRID.SETTINGS=" + file.path()});
  // dave on his own is not in the map; his line is found because the identity DOMAIN\dave is
  // looked for as well. The other cases show that each way of having no mapping has its own
  // status, so a caller can tell them apart.
  const struct {
    const char16_t* appServer;
    const char16_t* user;
    const char16_t* identity;
    Status status;
    const char16_t* mapped;
  } kCases[] = {
      {u"Orders Server", u"alice", nullptr, HQ_OK, u"root"},
      {u"Orders Server", u"dave", u"DOMAIN\\dave", HQ_OK, u"root"},  // found by identity name
      {u"Plain", u"alice", nullptr, HQ_E_GRID_817, nullptr},         // no user map
      {u"Orders Server", u"erin", nullptr, HQ_E_GRID_81A, nullptr},  // not named
      {u"Orders Server", u"carol", nullptr, HQ_E_GRID_81B, nullptr}, // named, mapped to nobody
      {u"Orders Server", u"bob", nullptr, HQ_E_GRID_81C, nullptr},   // no such account
  };
  for (const auto& c : kCases) {
    std::u16string appServer(c.appServer), user(c.user), identity(c.identity ? c.identity : u"");
    // A new sink for each case, so that the check for no posts concerns this case alone.
    testing::RecordingSink sink;
    GridUserMapping* mapping = nullptr;
    GridUserMapResult result;
    Status status = mapGridUser(kernel.get(), appServer.data(), appServer.size(), user.data(), user.size(),
                                c.identity ? identity.data() : nullptr, identity.size(), &mapping, &result, &sink);
    EXPECT_EQ(status, c.status) << std::string(user.begin(), user.end());
    EXPECT_TRUE(sink.posts.empty());  // no mapping is an answer, not a failure
    if (c.mapped) {
      ASSERT_NE(mapping, nullptr);
      EXPECT_EQ(std::u16string(result.mappedUser), c.mapped);
    } else {
      EXPECT_EQ(mapping, nullptr);
    }
    // The mapping belongs to the caller, and the result is read before it goes. Without a mapping
    // the pointer is null, and delete does nothing.
    delete mapping;
  }
}

}  // namespace
}  // namespace hq
