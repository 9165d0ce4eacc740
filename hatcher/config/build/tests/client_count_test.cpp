// One client per server process or many: a class the server runtime's class catalogue knows
// decides by its multi-user flag; any other class by the pooled kinds; a pooled logical server
// always shares.
#include <initializer_list>
#include <list>
#include <vector>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/server_def_parse.h"
#include "hatcher/config/build/tests/build_fixture.h"
#include "hatcher/config/tests/options_builder.h"
#include "hq/rux_class_desc.h"
#include "runtime/testsupport/server_runtime_stub.h"

namespace hq::testing {
namespace {

constexpr RuxClassDesc kSharedClass = {
    .name = "Shared", .clsid = ruxUuidFromText("5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C10"), .multiUser = true};
constexpr RuxClassDesc kOwnClass = {
    .name = "Own", .clsid = ruxUuidFromText("5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C02"), .multiUser = false};

// A server runtime whose class catalogue holds the given classes.
class CatalogueRuntime final : public ServerRuntimeStub {
 public:
  explicit CatalogueRuntime(std::initializer_list<const RuxClassDesc*> classes) : classes_(classes) {}
  const RuxClassDesc* catalogueClass(const RuxUuid& clsid) override {
    for (const RuxClassDesc* cls : classes_)
      if (cls->clsid == clsid) return cls;
    return nullptr;
  }

 private:
  std::vector<const RuxClassDesc*> classes_;
};

class ClientCount : public BuildFixture {
 protected:
  // Parses a server "s" whose logical server names `classId` (and is a pool with `ssPool`); the
  // test destroys what it gets.
  ServerDef* parse(const char16_t* classId, bool ssPool = false) {
    OptionsBuilder& b = builders.emplace_back();
    std::vector<TypedOption*> logical = {b.option(4, u"Name", {b.text(u"Logical")}),
                                         b.option(10, u"ClassIdentifier", {b.text(classId)})};
    if (ssPool) logical.push_back(b.option(128, u"SSPool", {b.text(u"x")}));
    TypedOptionGroup* server = b.group(
        u"S1", SHTC_GROUP_SERVER,
        {b.option(4, u"Name", {b.text(u"s")}),
         b.option(36, u"LogicalServerRefID", {b.reference(b.group(u"LS1", 0, logical), u"LS1")}),
         b.option(31, u"Command", {b.text(u"/bin/true")})});
    ServerDef* def = nullptr;
    EXPECT_EQ(shtcServerDefParse(&config, nullptr, server, server->entries[0], -1, &def, 0, 0, &sink), 0u);
    return def;
  }

  std::list<OptionsBuilder> builders;
};

TEST_F(ClientCount, TheCatalogueDecidesBeforeThePooledKinds) {
  // Both the single-user class and a class the catalogue does not know are of a pooled kind.
  const PooledKind kinds[] = {{u"Own", 3, u"5a1e0d3c-7b2f-4c61-9e84-2d3f4a5b6c02", 36},
                              {u"Listed", 6, u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C03", 36}};
  CatalogueRuntime runtime{&kSharedClass, &kOwnClass};
  struct Case {
    const char* name;
    const char16_t* classId;
    bool withRuntime;
    uint8_t singleClient;
  } const cases[] = {
      {"a known multi-user class serves many", u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C10", true, 0},
      {"a known single-user class serves one, of a pooled kind or not",
       u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C02", true, 1},
      {"an unknown class of a pooled kind, in another case, serves many",
       u"5a1e0d3c-7b2f-4c61-9e84-2d3f4a5b6c03", true, 0},
      {"an unknown class of no pooled kind serves one", u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C04", true, 1},
      {"without a server runtime a multi-user class is unknown", u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C10",
       false, 1},
      {"without a server runtime the pooled kinds still decide", u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C02",
       false, 0},
      // Read as far as it goes, this text would name the multi-user class.
      {"an identifier cut short names no class", u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C1", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    state.serverRuntime = c.withRuntime ? &runtime : nullptr;
    state.pooledKinds = kinds;
    state.pooledKindCount = 2;
    ServerDef* def = parse(c.classId);
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->logicalServer->pooled, 0);
    EXPECT_EQ(def->singleClient, c.singleClient);
    def->destroy(def);
    state.serverRuntime = nullptr;
  }
}

TEST_F(ClientCount, APooledLogicalServerSharesWhateverTheCatalogueSays) {
  CatalogueRuntime runtime{&kOwnClass};
  state.serverRuntime = &runtime;
  ServerDef* def = parse(u"5A1E0D3C-7B2F-4C61-9E84-2D3F4A5B6C02", true);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->logicalServer->pooled, 1);
  EXPECT_EQ(def->singleClient, 0);
  def->destroy(def);
  state.serverRuntime = nullptr;
}

}  // namespace
}  // namespace hq::testing
