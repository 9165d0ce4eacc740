// UseCategory's items as the lists show their things: with access security on, a caller who is
// no administrator sees nothing of a cluster (ListClusters is for administrators) and nothing of
// a logical server none of whose definitions it may read (ListDefinedServers); a configuration a
// refresh holds hides every logical server's items.
#include <set>
#include <string>

#include "hatcher/core/info/info_items.h"
#include "hatcher/core/info/tests/info_fixture.h"

namespace hq::testing {
namespace {

// What a gate hid: "NAME" for one name, "PREFIX*" for every name it begins.
class HiddenRecord final : public StatisticsHiddenItems {
 public:
  void hide(const char16_t* name, uint64_t nameLength, bool prefix) override {
    hidden.insert(std::u16string(name, nameLength) + (prefix ? u"*" : u""));
  }
  std::set<std::u16string> hidden;
};

class InfoItems : public InfoFixture {
 protected:
  void SetUp() override {
    InfoFixture::SetUp();
    hatcherRef.component = &component;  // as the class's creation leaves it
    name(&logical, u"Cluster", 0);
    name(&plain_, u"Plain", 1);
    name(&secret_, u"Secret", 2);
    define(&def, &logical, idA_);
    define(&plainDef_, &plain_, idB_);
    define(&secretDef_, &secret_, idC_);
    def.next = &plainDef_;
    plainDef_.next = &secretDef_;
    config.logicalServers = logicalServers_;
    config.logicalServerCount = 3;
  }
  void TearDown() override {
    def.next = nullptr;
    config.logicalServers = nullptr;
    config.logicalServerCount = 0;
    InfoFixture::TearDown();
  }

  std::set<std::u16string> hiddenFrom(FixedSession* caller) {
    callAs(caller);
    HiddenRecord record;
    EXPECT_EQ(shtcInfoItemGate()->hiddenItems(&hatcherRef, &ctx, &record), HQ_OK);
    useRuntimeSession();
    return record.hidden;
  }

  // The items the hatcher registers for a logical server, two of them here.
  void name(LogicalServerDef* ls, const char16_t* text, int index) {
    names_[index][0] = u"LogicalServerName." + std::u16string(1, char16_t(u'0' + index));
    names_[index][1] = u"LogicalServer." + std::u16string(text) + u".UnauthorizedAccesses";
    ls->name = const_cast<char16_t*>(text);
    ls->nameLength = std::char_traits<char16_t>::length(text);
    ls->information[SHTC_INFO_LOGICAL_SERVER_NAME].name = names_[index][0].data();
    ls->information[SHTC_INFO_LOGICAL_SERVER_NAME].nameLength = names_[index][0].size();
    ls->counters[SHTC_COUNTER_UNAUTHORIZED_ACCESSES].name = names_[index][1].data();
    ls->counters[SHTC_COUNTER_UNAUTHORIZED_ACCESSES].nameLength = names_[index][1].size();
    logicalServers_[index] = ls;
  }
  static void define(ServerDef* d, LogicalServerDef* ls, char16_t* id) {
    d->id = id;
    d->idLength = 3;
    d->logicalServer = ls;
  }

  LogicalServerDef plain_{}, secret_{};
  ServerDef plainDef_{}, secretDef_{};
  LogicalServerDef* logicalServers_[3] = {};
  std::u16string names_[3][2];
  char16_t idA_[4] = u"A5X", idB_[4] = u"B7Y", idC_[4] = u"C9Z";
};

const std::set<std::u16string> kCluster{u"LogicalServerName.0", u"LogicalServer.Cluster.UnauthorizedAccesses",
                                        u"LogicalServer.Cluster.*"};
const std::set<std::u16string> kSecret{u"LogicalServerName.2", u"LogicalServer.Secret.UnauthorizedAccesses",
                                       u"LogicalServer.Secret.*"};
const std::set<std::u16string> kPlain{u"LogicalServerName.1", u"LogicalServer.Plain.UnauthorizedAccesses",
                                      u"LogicalServer.Plain.*"};

std::set<std::u16string> joined(std::initializer_list<std::set<std::u16string>> sets) {
  std::set<std::u16string> all;
  for (const auto& each : sets) all.insert(each.begin(), each.end());
  return all;
}

TEST_F(InfoItems, ACallerSeesTheItemsOfWhatTheListsShowIt) {
  struct Case {
    const char* what;
    bool secured;
    uint8_t administrator;
    std::u16string readable;  // the definition the caller may read the metadata of
    std::set<std::u16string> hidden;
  } const cases[] = {
      {"without access security", false, 0, u"", {}},
      {"an administrator", true, 1, u"", {}},
      {"a reader of the plain server's definition", true, 0, u"KvtOBJ:ServerComponent/B7Y", joined({kCluster, kSecret})},
      {"a reader of the cluster's server: clusters are for administrators", true, 0,
       u"KvtOBJ:ServerComponent/A5X", joined({kCluster, kPlain, kSecret})},
      {"a reader of nothing", true, 0, u"", joined({kCluster, kPlain, kSecret})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state.accessSecurity = c.secured;
    FixedSession caller(u"carol", c.administrator);
    caller.grants = [&](uint32_t permission, std::u16string_view reference) {
      return permission == RUX_PERM_READ_METADATA && reference == c.readable;
    };
    EXPECT_EQ(hiddenFrom(&caller), c.hidden);
  }
}

TEST_F(InfoItems, ABusyConfigurationHidesEveryLogicalServer) {
  state.accessSecurity = 1;
  FixedSession caller(u"carol");
  ASSERT_EQ(state.configLock->hqLockAcquire(1, 1), HQ_OK);
  EXPECT_EQ(hiddenFrom(&caller), std::set<std::u16string>{u"LogicalServer*"});
  state.configLock->hqLockRelease();
  EXPECT_FALSE(posted(SHTC_E_CONFIG_BUSY)) << "the gate says nothing of it";
}

}  // namespace
}  // namespace hq::testing
