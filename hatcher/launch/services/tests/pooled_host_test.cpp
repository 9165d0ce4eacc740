// The host a pooled server's client is sent to: the first machine of the definition's machine
// groups that is one of the hatcher's names, found without regard to case; nothing when no
// machine is, when the definition is not in the repository or has no machine group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/services/pooled_host.h"
#include "runtime/testsupport/recording_metadata.h"

namespace hq::testing {
namespace {

using Object = RecordingMetadata::Object;

class PooledHost : public ::testing::Test {
 protected:
  void SetUp() override {
    state.hostNameCount = uint32_t(names.size());
    state.hostNames = names.data();
    state.hostNameLengths = lengths.data();
    def.id = id.data();
    def.idLength = id.size();
  }
  // The server SV1 (when `trees` is given) with those SoftwareTrees, and two machine groups
  // beside a tree of another kind that lists the hatcher's first name.
  void repository(const std::vector<std::u16string>* trees) {
    metadata.addObject({u"Machine", u"M1", {{u"Name", u"elsewhere"}}, {}});
    metadata.addObject({u"Machine", u"M2", {{u"Name", u"POOLHOST"}}, {}});
    metadata.addObject({u"Machine", u"M3", {{u"Name", u"hatchhost"}}, {}});
    metadata.addObject({u"Tree", u"T0", {{u"TreeType", u"Other"}}, {{u"Members", {u"M3"}}}});
    metadata.addObject({u"Tree", u"T1", {{u"TreeType", u"MachineGroup"}}, {{u"Members", {u"M1"}}}});
    metadata.addObject({u"Tree", u"T2", {{u"TreeType", u"MachineGroup"}}, {{u"Members", {u"M1", u"M2"}}}});
    if (trees) metadata.addObject({u"ServerComponent", u"SV1", {}, {{u"SoftwareTrees", *trees}}});
  }
  std::u16string host(Status expected = HQ_OK) {
    std::u16string chosen = u"untouched";
    EXPECT_EQ(oblsPooledHost(&state, &ctx, &metadata, &def, &chosen), expected);
    EXPECT_EQ(metadata.begins, metadata.ends + (expected == HQ_OK ? 0 : 1));
    EXPECT_EQ(metadata.itemsHeld.load(), 0);
    EXPECT_EQ(metadata.valuesHeld.load(), 0);
    return chosen;
  }

  char16_t first[10] = u"hatchhost";
  char16_t second[9] = u"poolhost";
  std::vector<char16_t*> names{first, second};
  std::vector<int32_t> lengths{9, 8};
  std::u16string id = u"SV1";
  HatcherState state{};
  ServerDef def{};
  CallCtx ctx{};
  RecordingMetadata metadata;
};

class PooledHostCases : public PooledHost, public ::testing::WithParamInterface<int> {};

struct Case {
  const char* what;
  bool inRepository;
  std::vector<std::u16string> trees;  // the server's SoftwareTrees
  std::u16string chosen;
};
const Case kCases[] = {
    {"a machine group holding one of the names", true, {u"T0", u"T1", u"T2"}, u"POOLHOST"},
    {"no machine group holding one", true, {u"T0", u"T1"}, u""},
    {"no software tree", true, {}, u""},
    {"not in the repository", false, {}, u""},
};

TEST_P(PooledHostCases, TheDefinitionsMachineThatIsTheHatchersIsChosen) {
  const Case& c = kCases[GetParam()];
  SCOPED_TRACE(c.what);
  repository(c.inRepository ? &c.trees : nullptr);
  EXPECT_EQ(host(), c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Repositories, PooledHostCases, ::testing::Range(0, int(std::size(kCases))));

TEST_F(PooledHost, ABeginThatFailsIsTheResult) {
  repository(nullptr);
  metadata.beginStatus = HQ_E_NOT_SUPPORTED;
  EXPECT_EQ(host(HQ_E_NOT_SUPPORTED), u"");
}

}  // namespace
}  // namespace hq::testing
