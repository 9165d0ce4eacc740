// The Extensions query of a logical server with the grid's algorithm: which GridLaunch values
// turn grid launching on, the DEBUG line each gives, and how a failing read ends.
#include <string>
#include <vector>

#include "hatcher/config/build/server_def_parse.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/metadata/tests/metadata_fixture.h"
#include "hatcher/config/server_def.h"
#include "hatcher/config/tests/options_builder.h"
#include "hatcher/launch/launch_service.h"
#include "runtime/testsupport/grid_double.h"

namespace hq::testing {
namespace {

using Object = RecordingMetadata::Object;

// Runs the Extensions query of a logical server against metadata objects held by the recording
// server. Tests describe LS1 and its linked extensions, call ask, and compare the grid-launch
// flag, the DEBUG lines and the posted errors. The last test takes the same query through the
// parsing of a server definition, where the flag decides how the server is launched. Tests that
// loop over a table rebuild the recorder for each row, so objects from one row do not reach the
// next.
class Extensions : public MetadataFixture {
 protected:
  void SetUp() override {
    MetadataFixture::SetUp();
    logicalServer.id = id_.data();
    logicalServer.idLength = id_.size();
  }
  // LS1 with the given extensions (name, value; a null value: the extension has none).
  void extensions(std::vector<std::pair<const char16_t*, const char16_t*>> list) {
    Object ls{u"LogicalServer", u"LS1", {{u"Name", u"Grid"}}, {{u"Extensions", {}}}};
    int n = 0;
    for (auto [name, value] : list) {
      // Ids follow list order, EX0, EX1 and so on, with a single digit, which covers up to ten
      // extensions.
      Object extension{u"Extension", u"EX" + std::u16string(1, char16_t(u'0' + n++)), {{u"Name", name}}, {}};
      // Leaves the attribute out altogether for null, which is not the same as an empty value.
      if (value) extension.attributes[u"Value"] = value;
      ls.associations[u"Extensions"].push_back(extension.id);
      metadata.addObject(extension);
    }
    metadata.addObject(ls);
  }
  uint8_t ask(Status expected = HQ_OK) {
    // Starts at 0, so a failing read that leaves it alone also returns 0.
    uint8_t gridLaunch = 0;
    EXPECT_EQ(shtcLogicalServerExtensions(&config, &logicalServer, &gridLaunch), expected);
    return gridLaunch;
  }

  std::u16string id_ = u"LS1";
  LogicalServerDef logicalServer{};
};

// One GridLaunch value, the flag it gives and the exact DEBUG line.
struct ValueCase {
  const char16_t* value;  // null: the extension has no value
  uint8_t gridLaunch;
  std::u16string line;
};

TEST_F(Extensions, GridLaunchValues) {
  const std::u16string on = u"Found GridLaunch Extension variable, enabling grid launch based on value of ";
  const std::u16string off = u"Found GridLaunch Extension variable, disabling grid launch based on value of ";
  const ValueCase cases[] = {
      {u"True", 1, on + u"True"},
      {u"1", 1, on + u"1"},
      {u"Yes", 1, on + u"Yes"},
      {u"yes", 1, on + u"yes"},
      {u"TRUE", 1, on + u"TRUE"},
      {u"other", 0, off + u"other"},
      {u"0", 0, off + u"0"},
      {nullptr, 0, u"Found GridLaunch Extension variable, disabling grid launch based on no value found."},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    metadata.~RecordingMetadata();
    new (&metadata) RecordingMetadata;
    logger.records.clear();
    // The name matches whatever its case, and the first match decides. With the value 0 the flag
    // stays 0 although a later GridLaunch says True, and only one line is logged.
    extensions({{u"Other", u"True"}, {u"gridlaunch", c.value}, {u"GridLaunch", u"True"}});
    EXPECT_EQ(ask(), c.gridLaunch);
    EXPECT_EQ(logged(LOG_DEBUG), std::vector<std::u16string>{c.line});
  }
}

TEST_F(Extensions, WithoutGridLaunchNothingChanges) {
  extensions({{u"Other", u"True"}});
  EXPECT_EQ(ask(), 0);
  EXPECT_TRUE(logged(LOG_DEBUG).empty());
}

TEST_F(Extensions, NoExtensionsAssociationIsNoGridLaunching) {
  // The object exists but links no extensions, which is a normal answer and not an error.
  metadata.addObject({u"LogicalServer", u"LS1", {}, {}});
  EXPECT_EQ(ask(), 0);
  metadata.associationStatus = HQ_E_CLOSED;  // an association that cannot be read: the same
  EXPECT_EQ(ask(), 0);
  EXPECT_TRUE(sink.posts.empty());
}

// How far a read gets: begin and getObject are the statuses the server gives, and object tells
// whether LS1 exists at all.
struct ReadFailure {
  const char* what;
  Status begin;
  Status getObject;
  bool object;
  bool extensionName;
  Status expected;
};

TEST_F(Extensions, FailingReadsArePostedAndReturned) {
  const ReadFailure cases[] = {
      {"begin", HQ_E_CLOSED, HQ_OK, true, true, HQ_E_CLOSED},
      {"object", HQ_OK, HQ_E_TIMEOUT, true, true, HQ_E_TIMEOUT},
      {"no such object", HQ_OK, HQ_OK, false, true, HQ_E_METADATA_NOT_FOUND},
      {"extension without name", HQ_OK, HQ_OK, true, false, HQ_E_METADATA_NOT_FOUND},
  };
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.what);
    metadata.~RecordingMetadata();
    new (&metadata) RecordingMetadata;
    sink.posts.clear();
    metadata.beginStatus = c.begin;
    metadata.getObjectStatus = c.getObject;
    if (c.object) {
      // Has a value but no name, so a read that gets as far as this extension ends with
      // HQ_E_METADATA_NOT_FOUND.
      metadata.addObject({u"Extension", u"EX", {{u"Value", u"True"}}, {}});
      Object ls{u"LogicalServer", u"LS1", {}, {{u"Extensions", {u"EX"}}}};
      metadata.addObject(ls);
      if (c.extensionName) metadata.addObject({u"Extension", u"EX2", {{u"Name", u"x"}}, {}});
    }
    EXPECT_EQ(ask(c.expected), 0);
    ASSERT_FALSE(sink.posts.empty());
    // Only the last post is compared, as others may come before it.
    EXPECT_EQ(sink.posts.back().msgId, c.expected);
    EXPECT_EQ(sink.posts.back().severity, HQ_SEV_ERROR);
    // A begin that failed must not be ended, so that row expects 0 ends and the others 1.
    EXPECT_EQ(metadata.ends.load(), c.begin == HQ_OK ? 1 : 0) << "a read that began is ended";
  }
}

// Through the build: a logical server with the grid's algorithm and no GridLaunch of its own is
// launched on the grid when its extensions say so, and its server is refused when they cannot be
// read.
TEST_F(Extensions, DecideGridLaunchingOfTheLogicalServerOfADefinition) {
  OptionsBuilder b;
  // The group names the grid's algorithm but has no GridLaunch option, so a flag of 1 later on can
  // only come from the extensions.
  TypedOptionGroup* grid = b.group(u"LS1", 35, {b.option(4, u"Name", {b.text(u"Grid")}),
                                               b.option(39, u"BalancingAlgorithm", {b.text(u"HqPickGrid")})});
  // Parses a server with the given id that refers to LS1. The status and the definition are
  // separate results, and the definition may be null.
  auto parse = [&](const char16_t* id, Status expected) {
    TypedOptionGroup* group = b.group(id, 18, {b.option(4, u"Name", {b.text(id)}),
                                               b.option(36, u"LogicalServerRefID", {b.reference(grid, u"LS1")}),
                                               b.option(31, u"Command", {b.text(u"/bin/true")})});
    ServerDef* def = nullptr;
    EXPECT_EQ(shtcServerDefParse(&config, nullptr, group, group->entries[0], -1, &def, 0, 0, &sink), expected);
    return def;
  };
  GridDouble gridExtension;  // the grid service is made with the definition
  state.gridExtension = &gridExtension;
  config.portBankCount = 1;
  extensions({{u"GridLaunch", u"Yes"}});
  ServerDef* def = parse(u"A", HQ_OK);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->logicalServer->gridLaunch, 1);
  EXPECT_EQ(def->launchCtor, &oblsGridCreate);
  // Destroyed before the second parse, so that LS1 is built anew and its extensions are asked for
  // again.
  def->destroy(def);

  metadata.beginStatus = HQ_E_CLOSED;
  beginsLeftOpen = 1;
  // A refused server is not a parse error: the status is HQ_OK and only the null definition shows
  // it.
  EXPECT_EQ(parse(u"B", HQ_OK), nullptr);
  EXPECT_EQ(config.logicalServerCount, 0) << "the logical server made for it is gone again";
  ASSERT_FALSE(sink.posts.empty());
  EXPECT_EQ(sink.posts.back().msgId, HQ_E_CLOSED);
}

}  // namespace
}  // namespace hq::testing
