/*
 * Runs whole configuration loads through shtcLdifLoad on a hand-filled HatcherState and
 * HatcherConfig and checks the definitions and messages they leave behind. The fixture builds the
 * state on the test kernel, load() points it at a file, and groupNames() and warnings() turn the
 * pending set and the recorded log into lists that compare in order. The inputs are a good and a
 * broken sample from the examples directory and a path that does not exist.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/ldif_drop.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/config/ldif/tests/ldif_test_support.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/options/typed_option_set.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

using testing::RecordingLogger;

// Climbs four directories from this source file to the tree's root. The path is normalized as
// text, so messages show it without "..".
std::string example(const char* name) {
  return (std::filesystem::path(__FILE__).parent_path() / "../../../../examples" / name).lexically_normal();
}

// A state as the hosting program leaves it for an LDIF load.
class LdifLoad : public testing::KernelFixture {
 protected:
  // The base fixture goes first because the pool is created from its kernel. State and config
  // share that one pool.
  void SetUp() override {
    KernelFixture::SetUp();
    state_.kernel = kernel_.get();
    state_.pool = kernel_->hqPoolCreate(nullptr, nullptr, "test");
    state_.sink = &sink_;
    state_.logger = &logger_;
    config_.hatcher = &state_;
    config_.pool = state_.pool;
  }
  // The set goes back to its pool before the pool is destroyed, and both happen before the base
  // fixture clears hqKernel.
  void TearDown() override {
    hqTypedOptionSetFree(state_.pool, state_.pendingDefinitions);
    state_.pool->hqPoolDestroy();
    KernelFixture::TearDown();
  }
  // The state gets a pointer into path_ and not a copy, so the text has to be a member that
  // outlives this call. The length counts units without the terminator.
  Status load(const std::string& path) {
    path_ = testing::widen(path);
    state_.sourceText = path_.data();
    state_.sourceTextLength = static_cast<int32_t>(path_.size());
    return shtcLdifLoad(&config_);
  }
  // Reduces a dn to the value of its first part: in "cn=svc,dc=x" the '=' is at 2 and the ',' at
  // 6, so 3 characters from 3 give "svc". With no comma the rest of the name is taken; with no '='
  // the unsigned wrap makes the text start at 0.
  std::vector<std::string> groupNames() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < state_.pendingDefinitionCount; ++i) {
      const TypedOptionGroup* group = state_.pendingDefinitions[i];
      std::string name = testing::narrow(std::u16string(group->name, group->nameLength));
      names.push_back(name.substr(name.find('=') + 1, name.find(',') - name.find('=') - 1));
    }
    return names;
  }
  // The Server Hatcher's own message ids logged at WARN or above, in order.
  std::vector<uint32_t> warnings() const {
    // The mask keeps ids such as 0x80bfc00a and leaves out those of other components, so the
    // option parser's own complaints do not show up in the expected lists.
    std::vector<uint32_t> ids;
    for (auto [id, level] : testing::loggedIds(logger_))
      if (level >= LOG_WARN && (id & 0xffff0000u) == 0x80bf0000u) ids.push_back(id);
    return ids;
  }

  HatcherState state_{};
  HatcherConfig config_{};
  testing::RecordingSink sink_;
  RecordingLogger logger_{LOG_INFO, testing::idAndText};
  std::u16string path_;
};

TEST_F(LdifLoad, SampleConfigurationLoadsEveryRecord) {
  ASSERT_EQ(load(example("hatcher.ldif")), 0u);
  EXPECT_EQ(groupNames(), (std::vector<std::string>{"hatcher1", "workspace1", "procsvc1", "svc"}));
  EXPECT_EQ(warnings(), std::vector<uint32_t>{});
  // The set ends with a null entry after its four groups; the free in TearDown is given no count.
  EXPECT_EQ(state_.pendingDefinitions[4], nullptr);
  ASSERT_FALSE(logger_.records.empty());
  // Only the start is compared, because the rest of the path depends on where the tree lies.
  EXPECT_NE(logger_.records.front().text.find(u"0x80bfc201 Reading the configuration file /"),
            std::u16string::npos);
}

// Dropped records do not fail the load: the status stays 0 and the log alone tells of them.
TEST_F(LdifLoad, BrokenConfigurationDropsEachBadRecordAndKeepsTheRest) {
  ASSERT_EQ(load(example("broken.ldif")), 0u);
  // workspace1 stands here twice, since records with equal names are neither merged nor refused at
  // this stage.
  const std::vector<std::string> kept = {
      "hatcher-remote", "hatcher1",  "dependent1", "workspace1",  "procsvc1",  "svc",
      "remote1",        "nodomain1", "otherdomain1", "othername1", "noname1", "unnamed1",
      "noprotocol1",    "comserver1", "noport1",   "noqueue1",    "nocommand1", "badopt1",
      "nologin1",       "workspace1", "spare"};
  EXPECT_EQ(groupNames(), kept);
  // A bad line or a conflict gives its reason first and SHTC_MSG_LDIF_010 once when the record is
  // dropped, so three bad lines in one record still give a single 010. A record without a kind
  // gives only 00F.
  const std::vector<uint32_t> expected = {
      SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_010,                     // version: 1
      SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_010,                     // objectClass: top
      SHTC_MSG_LDIF_00F,                                        // no objectClass
      SHTC_MSG_LDIF_00C, SHTC_MSG_LDIF_010,                     // two dn lines
      SHTC_MSG_LDIF_00D, SHTC_MSG_LDIF_010,                     // two kinds
      SHTC_MSG_LDIF_00E, SHTC_MSG_LDIF_010,                     // two kinds before the dn
      SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_00A, SHTC_MSG_LDAP_200,  // cn, bad number, empty value
      SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_010,
      SHTC_MSG_LDIF_002,                                        // a line without colon
      SHTC_MSG_LDIF_00B,                                        // two blank lines, records after
  };
  EXPECT_EQ(warnings(), expected);
}

// A checker that asks for them gets one entry per line skipped or record dropped, each on the
// line its WARN line names.
TEST_F(LdifLoad, WhatTheReadingLeftOutIsListedWithItsLines) {
  LdifDrops drops;
  config_.ldifDrops = &drops;
  ASSERT_EQ(load(example("broken.ldif")), 0u);
  // Collects the messages that have an entry of their own. 00C, 00D, 00E and LDAP_200 only explain
  // a drop that another message reports, so of the 18 warnings this file gives, 14 are counted.
  std::vector<std::u16string> said;
  for (const auto& record : logger_.records)
    for (uint32_t id : {SHTC_MSG_LDIF_00A, SHTC_MSG_LDIF_00F, SHTC_MSG_LDIF_010, SHTC_MSG_LDIF_002,
                        SHTC_MSG_LDIF_00B}) {
      char head[16];
      std::snprintf(head, sizeof head, "0x%08x ", id);
      if (record.level >= LOG_WARN && record.text.starts_with(testing::widen(head)))
        said.push_back(record.text);
    }
  // Must stop the test on a mismatch, as the loop below indexes both lists with the same i.
  ASSERT_EQ(drops.list.size(), said.size());
  for (size_t i = 0; i < said.size(); ++i)
    EXPECT_NE(said[i].find(u" " + testing::widen(std::to_string(drops.list[i].line))), std::u16string::npos)
        << drops.list[i].what;
}

TEST_F(LdifLoad, FileThatCannotBeOpenedFailsTheLoadNamingItOrNot) {
  EXPECT_EQ(load("/nonexistent/hatcher.ldif"), SHTC_E_LDIF_READ);
  ASSERT_FALSE(logger_.records.empty());
  EXPECT_EQ(logger_.records.back().text,
            u"0x80bfc247 The configuration file /nonexistent/hatcher.ldif cannot be opened.");
  // With masking on, a fixed placeholder takes the place of the path in the same message.
  state_.maskIdentities = 1;
  EXPECT_EQ(load("/nonexistent/hatcher.ldif"), SHTC_E_LDIF_READ);
  EXPECT_EQ(logger_.records.back().text,
            u"0x80bfc247 The configuration file <configuration file path> cannot be opened.");
  EXPECT_EQ(state_.pendingDefinitions, nullptr);
}

}  // namespace
}  // namespace hq
