/*
 * Checks which hatcher record of a configuration file is taken as the definition of the running
 * hatcher. Each test reads LDIF text into typed option groups, hands them to the configuration,
 * and asks for the selection, which goes by host name or, when the state has a hatcher name, by
 * that name. The answer is reduced to the name of the chosen group or to none. Warnings go to the
 * logger and failures to the sink, so both are recorded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hatcher/config/build/own_definition.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/config/ldif/tests/ldif_test_support.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

class OwnDefinition : public testing::KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    state_.kernel = kernel_.get();
    state_.pool = &pool_;
    state_.logger = &logger_;
    state_.sink = &sink_;
    config_.hatcher = &state_;
  }
  void TearDown() override {
    // The definitions were allocated from this pool, so they go back to it before the base fixture
    // is taken down.
    hqTypedOptionSetFree(&pool_, defs_.set);
    KernelFixture::TearDown();
  }
  void read(const std::string& text) {
    // No logger is passed for the reading, so the records checked later come from the selection
    // alone.
    ASSERT_EQ(testing::readLdif(text, &pool_, nullptr, &defs_), 0u);
    // The configuration borrows the array; defs_ keeps it and TearDown frees it.
    config_.lbStart.definitions = defs_.set;
    config_.lbStart.definitionCount = defs_.count;
  }
  std::string chosen() {
    TypedOptionGroup* group = nullptr;
    // Any status other than 0 means that no group was chosen, and the group pointer is then not
    // read.
    if (shtcOwnDefinitionSelect(&config_, &sink_, &group)) return "none";
    return testing::narrow(std::u16string(group->name, group->nameLength));
  }

  testing::CountingPool pool_;
  testing::RecordingLogger logger_{LOG_ALL, testing::idAndText};
  testing::RecordingSink sink_;
  HatcherState state_{};
  HatcherConfig config_{};
  LdifDefinitions defs_;
};

// One hatcher is remote and two are local. The capitals in LOCALHOST show that case is ignored,
// and the second host line of h1 must not spoil its match. The class zelHatcher2 of the last
// record counts as a hatcher too.
const char* kTwoHatchers =
    "dn: remote\nobjectClass: zelHatcher\nzelHatcherCn: remote\nzelMachineDNSName: far.example.org\n\n"
    "dn: h1\nobjectClass: zelHatcher\nzelHatcherCn: h1\nzelMachineDNSName: LOCALHOST\nzelMachineDNSName: other\n\n"
    "dn: h2\nobjectClass: zelHatcher2\nzelHatcherCn: h2\nzelMachineDNSName: localhost\n";

// In a file every attribute line is an option of its own: the first host line decides.
TEST_F(OwnDefinition, FirstLocalHatcherWinsAndOthersAreNamed) {
  read(kTwoHatchers);
  EXPECT_EQ(chosen(), "h1");
  auto ids = testing::loggedIds(logger_);
  // Two hatchers are passed over, yet exactly one warning is expected.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], std::make_pair(uint32_t{SHTC_MSG_CONFBUILD_22A}, uint32_t{LOG_WARN}));
}

TEST_F(OwnDefinition, ConfiguredNameChoosesByNameAttributeOnly) {
  read(kTwoHatchers);
  // With a name set, h1 no longer wins by standing first. H2 finds h2, so names are compared
  // without regard to case.
  std::u16string name = u"H2";
  state_.hatcherName = name.data();
  state_.hatcherNameLength = 2;
  EXPECT_EQ(chosen(), "h2");
  // The state still points into this string's buffer, so the assignment changes the name it sees.
  name = u"dn";  // a group name is no hatcher name for a file source
  state_.hatcherNameLength = 2;
  EXPECT_EQ(chosen(), "none");
  EXPECT_EQ(sink_.ids().back(), SHTC_MSG_SRVUPDATE_22D);
}

// One record has a foreign host and the other has no host line at all. A missing host must not be
// taken for the local machine, and the failure is posted once.
TEST_F(OwnDefinition, NoLocalHatcherFailsTheBuild) {
  read("dn: remote\nobjectClass: zelHatcher\nzelHatcherCn: remote\nzelMachineDNSName: far\n\n"
       "dn: nohost\nobjectClass: zelHatcher\nzelHatcherCn: nohost\n");
  EXPECT_EQ(chosen(), "none");
  EXPECT_EQ(sink_.ids(), std::vector<uint32_t>{SHTC_MSG_SRVUPDATE_22C});
}

}  // namespace
}  // namespace hq
