// The start's host-name update in the metadata server: which server of the logical server is
// chosen, what is set in one update and when it is put in place, and each refusal's message.
#include "hatcher/config/metadata/tests/metadata_fixture.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/start/host_name_update.h"

namespace hq::testing {
namespace {

using Set = RecordingMetadata::Set;

class HostNameUpdateTest : public MetadataFixture {
 protected:
  void SetUp() override {
    MetadataFixture::SetUp();
    state.sourceKind = SHTC_SOURCE_METADATA;
    state.hatcherName = hatcherName.data();
    state.hatcherNameLength = int32_t(hatcherName.size());
    state.hostNames = names;
    state.hostNameLengths = lengths;
    state.hostNameCount = 1;
    // Logical server Orders uses S1 (of hatcher B) and S2, S3 (of hatcher A).
    metadata.addObject({u"ServerComponent", u"HA", {{u"Name", u"Hatcher A"}}, {}});
    metadata.addObject({u"ServerComponent", u"HB", {{u"Name", u"Hatcher B"}}, {}});
    metadata.addObject({u"ServerComponent", u"S1", {{u"Name", u"First"}}, {{u"UsingComponents", {u"HB"}}}});
    metadata.addObject({u"ServerComponent", u"S2", {{u"Name", u"Second"}}, {{u"UsingComponents", {u"HB", u"HA"}}}});
    metadata.addObject({u"ServerComponent", u"S3", {{u"Name", u"Third"}}, {{u"UsingComponents", {u"HA"}}}});
    metadata.addObject({u"LogicalServer", u"L1", {{u"Name", u"Orders"}}, {{u"UsingComponents", {u"S1", u"S2", u"S3"}}}});
    metadata.addObject({u"LogicalServer", u"L2", {{u"Name", u"Empty"}}, {}});
  }
  Status update(std::u16string text) {
    asked = std::move(text);
    state.hostNameUpdate = asked.data();
    state.hostNameUpdateLength = int32_t(asked.size());
    Status status = HQ_OK;
    withCaller([&](CallCtx* caller) { status = shtcHostNameUpdate(&state, caller); });
    return status;
  }

  std::u16string hatcherName = u"HATCHER a";  // names compare without regard to case
  char16_t host[8] = u"host-b";
  char16_t* names[2] = {host, nullptr};
  int32_t lengths[2] = {6, 0};
  std::u16string asked;
};

TEST_F(HostNameUpdateTest, TheFirstServerOfThisHatcherAndThisHatcherGetThePrimaryHostName) {
  struct Case {
    std::u16string text;
    std::u16string server;  // the server set
  } cases[] = {
      {u"Orders", u"S2"},         // S1 is hatcher B's
      {u"Orders/third", u"S3"},   // the server's name, without regard to case
  };
  std::vector<Set> sets;
  for (const Case& c : cases) {
    ASSERT_EQ(update(c.text), HQ_OK);
    sets.push_back({7, c.server, u"HostName", u"host-b"});
    sets.push_back({7, u"HA", u"HostName", u"host-b"});
  }
  EXPECT_EQ(metadata.sets(), sets);
  EXPECT_EQ(metadata.updateEnds(), (std::vector<std::pair<int32_t, bool>>{{7, true}, {7, true}}));
  EXPECT_EQ(logged(LOG_DEBUG).back(), u"Updating hatcher Hatcher A with hostname host-b");
}

TEST_F(HostNameUpdateTest, RefusalsNameTheirStepAndPutNothingInPlace) {
  struct Case {
    std::u16string text;
    Status status;
  } cases[] = {
      {u"Missing", SHTC_E_START_254},
      {u"Empty", SHTC_E_START_256},
      {u"Orders/First", SHTC_E_START_256},  // hatcher B's
      {u"Orders/", SHTC_E_START_256},       // an empty server name matches no server
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update(c.text), c.status);
    EXPECT_EQ(logged(LOG_ERROR).back(), id(c.status));
  }
  EXPECT_TRUE(metadata.sets().empty());
  for (const auto& [handle, commit] : metadata.updateEnds()) EXPECT_FALSE(commit);
  // A failed set drops the update too.
  metadata.setAttributeStatus = HQ_E_METADATA_UPDATE_WRITE;
  EXPECT_EQ(update(u"Orders"), HQ_E_METADATA_UPDATE_WRITE);
  EXPECT_EQ(metadata.sets().size(), 1u);  // the hatcher is not set after the server failed
  EXPECT_FALSE(metadata.updateEnds().back().second);
  // An update that cannot begin ends the step.
  metadata.beginUpdateStatus = HQ_E_PERMISSION_DENIED;
  size_t ends = metadata.updateEnds().size();
  EXPECT_EQ(update(u"Orders"), HQ_E_PERMISSION_DENIED);
  EXPECT_EQ(metadata.updateEnds().size(), ends);
}

TEST_F(HostNameUpdateTest, AnUpdateNeedsTheHatchersNameAndTheMetadataSource) {
  state.hatcherName = nullptr;
  EXPECT_EQ(update(u"Orders"), SHTC_MSG_START_253);
  state.hatcherName = hatcherName.data();
  state.sourceKind = SHTC_SOURCE_LDIF;
  EXPECT_EQ(update(u"Orders"), SHTC_MSG_START_253);
  EXPECT_EQ(logged(LOG_ERROR), (std::vector<std::u16string>{id(SHTC_MSG_START_253), id(SHTC_MSG_START_253)}));
  EXPECT_EQ(metadata.updatesBegun.load(), 0);
  state.hostNameUpdate = nullptr;
  EXPECT_EQ(shtcHostNameUpdate(&state, nullptr), HQ_OK);  // none asked
}

}  // namespace
}  // namespace hq::testing
