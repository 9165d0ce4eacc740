// The logical-server query of a grid logical server: the text it sends, the definitions it adds
// (no listener, the first server's load-balancing member), and how it ends on bad answers.
#include <string>
#include <vector>

#include "hatcher/config/build/server_def_parse.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/metadata/tests/metadata_fixture.h"
#include "hatcher/config/server_def.h"
#include "hatcher/config/tests/options_builder.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq::testing {
namespace {

using Reply = RecordingMetadata::Reply;

// Tests the query that looks for further servers of a grid logical server and adds them to the
// configuration. The fixture supplies the strings a configuration load would have kept, known puts
// servers into LS1 through the real parser, and the recording server and reader then supply the
// answer. Definitions the query adds belong to the configuration under test, so a test hands them
// to keepAdded for the teardown to destroy. The closing test covers the step that runs the query
// for grid logical servers and marks a failing one unusable.
constexpr char16_t kFirst[] = u"A5SV0001.AZ000011";
constexpr char16_t kSecond[] = u"A5SV0002.AZ000012";

// A server component of an answer; one without `reference` is linked only by the logical
// server's listing, as the metadata server answers the query.
GroupSpec serverGroup(std::u16string id, bool named = true, bool reference = true) {
  GroupSpec group{18, id, {{31, u"Command", {u"/bin/true"}}}};
  if (reference) group.options.push_back({36, u"LogicalServerRefID", {u"LS1"}});
  // The name goes in front, which gives the options in the order 4, 31, 36.
  if (named) group.options.insert(group.options.begin(), {4, u"Name", {u"Server " + id}});
  return group;
}

// Holds the definitions in the order they were made. A test calls known before ls, because LS1
// exists only once a server refers to it.
class LogicalServerQuery : public MetadataFixture {
 protected:
  void SetUp() override {
    MetadataFixture::SetUp();
    // The strings the configuration load keeps for the later queries.
    CallCtx ctx{};
    // This bind is counted too, which is why a test that binds nothing more still sees one.
    ASSERT_EQ(contexts.bind(&ctx, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
    for (auto [kept, text] : {std::pair{&config.metadataRepository, u"Sample"}, {&config.metadataNamespace, u"Zel"},
                              {&config.metadataType, u"ServerComponent"}}) {
      std::u16string_view view(text);
      ASSERT_EQ(hqRuxNewString(&ctx, uint32_t(view.size()), kept), HQ_OK);
      std::copy(view.begin(), view.end(), (*kept)->text());
    }
    // The strings outlive the context they were made on; the later queries use them.
    hqRuxCtxEnd(&ctx);
    logicalGroup_ = b_.group(u"LS1", 35, {b_.option(4, u"Name", {b_.text(u"Grid")})});
  }
  void TearDown() override {
    // Last made, first destroyed. With the last server gone its logical server must be gone as
    // well, and this has to happen before the base fixture is torn down.
    for (size_t i = defs_.size(); i-- > 0;) defs_[i]->destroy(defs_[i]);
    EXPECT_EQ(config.logicalServerCount, 0);
    MetadataFixture::TearDown();
  }

  // A server of LS1 the configuration knows already.
  ServerDef* known(const char16_t* id) {
    // The first server made this way brings LS1 into being through its reference; later ones join
    // it.
    TypedOptionGroup* group = b_.group(id, 18, {b_.option(4, u"Name", {b_.text(id)}),
                                                b_.option(36, u"LogicalServerRefID", {b_.reference(logicalGroup_, u"LS1")}),
                                                b_.option(31, u"Command", {b_.text(u"/bin/true")})});
    ServerDef* def = nullptr;
    EXPECT_EQ(shtcServerDefParse(&config, nullptr, group, group->entries[0], -1, &def, 0, 0, &sink), HQ_OK);
    if (def) defs_.push_back(def);
    return def;
  }
  // Valid only while at least one server of LS1 is alive.
  LogicalServerDef* ls() { return config.logicalServers[0]; }
  // Keeps the definitions the query added for the teardown.
  void keepAdded(int32_t from) {
    // The argument is the number of servers before the query, so just the new ones are taken.
    // Without this they would stay alive and the teardown's count would not reach 0.
    for (int32_t i = from; i < ls()->serverCount; ++i) defs_.push_back(ls()->servers[i]);
  }

  OptionsBuilder b_;
  TypedOptionGroup* logicalGroup_ = nullptr;
  std::vector<ServerDef*> defs_;
  int lbMember_ = 0;
};

TEST_F(LogicalServerQuery, NewComponentsBecomeDefinitionsWithoutListeners) {
  ServerDef* first = known(kFirst);
  known(kSecond);
  // Only the address matters: the added servers must carry the same pointer as the first.
  first->lbServer = reinterpret_cast<LbServerEntries*>(&lbMember_);
  // LS1 lists both new servers. The first has no reference back and is tied to LS1 by that list
  // alone, while D also names LS1 itself.
  reader.groups = {{35, u"LS1", {{4, u"Name", {u"Grid"}}, {19, u"ServerRefID", {u"A5SV0003.AZ000013", u"D"}}}},
                   serverGroup(u"A5SV0003.AZ000013", true, false), serverGroup(u"D")};
  metadata.reply({HQ_OK, 0, u"<Objects><LogicalServer/></Objects>"});

  ASSERT_EQ(shtcLogicalServerQuery(&config, ls()), HQ_OK);
  keepAdded(2);
  std::vector<RecordingMetadata::Query> queries = metadata.queries();
  ASSERT_EQ(queries.size(), 1u);
  // Known servers are left out of the search. Each term takes 29 characters, a 17-character id and
  // 12 around it, so 2 + 29 + 5 + 29 + 1 gives 66.
  std::u16string exclusion = u"*[not(@Id? 'A5SV0001.AZ000011') and not(@Id? 'A5SV0002.AZ000012')]";
  EXPECT_EQ(exclusion.size(), 66u);
  EXPECT_EQ(queries[0].options, shtcLogicalServerOptions(u"LS1", exclusion));
  // This query brings its own type, in place of the ServerComponent kept in the configuration.
  EXPECT_EQ(queries[0].type, u"LogicalServer");
  EXPECT_EQ(queries[0].repository, u"Sample");
  EXPECT_EQ(queries[0].nameSpace, u"Zel");
  EXPECT_EQ(reader.requests.at(0).flags, 1u);
  EXPECT_EQ(reader.requests.at(0).pool, &configPool);

  // Two known servers and two new ones.
  ASSERT_EQ(ls()->serverCount, 4);
  for (int32_t i : {2, 3}) {
    ServerDef* added = ls()->servers[i];
    EXPECT_EQ(std::u16string(added->id, added->idLength), i == 2 ? u"A5SV0003.AZ000013" : u"D");
    EXPECT_EQ(added->listenPort, first->listenPort);
    EXPECT_EQ(added->lbServer, first->lbServer);
    EXPECT_EQ(added->logicalServer, ls());
    EXPECT_EQ(std::u16string(added->logicalServerName, added->logicalServerNameLength), u"Grid");
  }
}

TEST_F(LogicalServerQuery, WithoutServersNothingIsAsked) {
  known(kFirst);
  LogicalServerDef empty{};
  // With no servers the query ends in success before it binds a context.
  EXPECT_EQ(shtcLogicalServerQuery(&config, &empty), HQ_OK);
  EXPECT_TRUE(metadata.queries().empty());
  EXPECT_EQ(contexts.binds.load(), 1);  // only the fixture's own
}

TEST_F(LogicalServerQuery, OnlyKnownComponentsInTheAnswerAddNothing) {
  known(kFirst);
  // The answer has the logical server but no server group, which is a success that adds nothing.
  reader.groups = {{35, u"LS1", {{4, u"Name", {u"Grid"}}}}};
  metadata.reply({HQ_OK, 0, u"<Objects><LogicalServer/></Objects>"});
  EXPECT_EQ(shtcLogicalServerQuery(&config, ls()), HQ_OK);
  EXPECT_EQ(ls()->serverCount, 1);
}

TEST_F(LogicalServerQuery, ComponentWithoutNameEndsTheQueryAndKeepsTheEarlierOnes) {
  known(kFirst);
  // B is added, C fails for want of a name, and D is not reached. Nothing is rolled back, so the
  // count goes from 1 to 2.
  reader.groups = {serverGroup(u"B"), serverGroup(u"C", false), serverGroup(u"D")};
  metadata.reply({HQ_OK, 0, u"<Objects><ServerComponent/></Objects>"});
  EXPECT_EQ(shtcLogicalServerQuery(&config, ls()), HQ_E_INVALID_ARG);
  keepAdded(1);
  ASSERT_EQ(ls()->serverCount, 2);
  EXPECT_EQ(std::u16string(ls()->servers[1]->id, ls()->servers[1]->idLength), u"B");
  EXPECT_EQ(loggedIds(LOG_ERROR), std::vector<std::u16string>{id(HQ_E_INVALID_ARG)});
}

// One way the query can fail, with the statuses expected to reach the call status.
struct QueryFailure {
  const char* what;
  Reply reply;
  Status interface;
  Status expected;
  std::vector<Status> failedCalls;
};

TEST_F(LogicalServerQuery, FailuresAreLoggedAndReturned) {
  known(kFirst);
  // A return code comes from a call that completed, so nothing is handed to the call status; a
  // failed call or a missing interface does hand its status over.
  const QueryFailure cases[] = {
      {"return code", {HQ_OK, 2, u""}, HQ_OK, SHTC_MSG_KVR_QUERY_RC, {}},
      {"call failed", {HQ_E_CLOSED, 0, u""}, HQ_OK, SHTC_MSG_KVR_QUERY_FAILED, {HQ_E_CLOSED}},
      {"nothing found", {HQ_OK, 0, u"<Objects/>"}, HQ_OK, HQ_E_METADATA_NOT_FOUND, {}},
      {"unreadable", {HQ_OK, 0, u"unreadable"}, HQ_OK, HQ_E_INVALID_ARG, {}},
      {"no interface", {}, HQ_E_NOT_SUPPORTED, HQ_E_NOT_SUPPORTED, {HQ_E_NOT_SUPPORTED}},
  };
  for (const QueryFailure& c : cases) {
    SCOPED_TRACE(c.what);
    // A reader's refusal other than "nothing found" carries its details in its own post.
    Status logged = c.expected == HQ_E_INVALID_ARG ? SHTC_E_KVR_SOURCE : c.expected;
    logger.records.clear();
    contexts.failedCalls.clear();
    metadata.interfaceStatus = c.interface;
    // Without the interface no query is sent, and a queued reply would be left over.
    if (c.interface == HQ_OK) metadata.reply(c.reply);
    EXPECT_EQ(shtcLogicalServerQuery(&config, ls()), c.expected);
    EXPECT_EQ(loggedIds(LOG_ERROR), std::vector<std::u16string>{id(logged)});
    EXPECT_EQ(contexts.failedCalls, c.failedCalls);
    // A failed query leaves the known server in place and adds none.
    EXPECT_EQ(ls()->serverCount, 1);
  }
}

TEST_F(LogicalServerQuery, IdsAQueryCannotCarryAreRefused) {
  // Ids stand between single quotes in the exclusion, so a quote inside one would end it early.
  known(u"A5SV'0001");
  EXPECT_EQ(shtcLogicalServerQuery(&config, ls()), SHTC_E_KVR_UNSAFE_NAME);
  EXPECT_TRUE(metadata.queries().empty());
}

// The load's step: a grid logical server whose query fails stays, not usable, with a DEBUG line;
// a logical server that is not launched on the grid is not asked about.
TEST_F(LogicalServerQuery, LoadMarksAFailingGridLogicalServerUnusable) {
  known(kFirst);
  logger.records.clear();
  // Set beforehand, so that the first pass is seen to leave it alone.
  ls()->usable = 1;
  shtcGridLogicalServersQuery(&config);
  EXPECT_TRUE(metadata.queries().empty());
  EXPECT_EQ(ls()->usable, 1);

  // The same logical server is now asked about, and return code 5 makes its query fail.
  ls()->gridLaunch = 1;
  metadata.reply({HQ_OK, 5, u""});
  shtcGridLogicalServersQuery(&config);
  // Counts both passes, so the first one asked nothing.
  EXPECT_EQ(metadata.queries().size(), 1u);
  EXPECT_EQ(ls()->usable, 0);
  EXPECT_EQ(logged(LOG_DEBUG),
            std::vector<std::u16string>{u"The cluster Grid (LS1) is configured to use grid launching services, "
                                        u"but an error exists in the configuration."});
}

}  // namespace
}  // namespace hq::testing
