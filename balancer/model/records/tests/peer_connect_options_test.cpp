// The connection options of the URIs of peers and instances, one row per case.
#include <gtest/gtest.h>

#include <string>

#include "balancer/algsupport/connections/lb_connect_options.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {
namespace {

class PeerConnectOptionsTest : public LbModelTest {};

struct OptionsRow {
  uint32_t loadMode;
  uint8_t trustedPeers;
  const char16_t* user;
  bool encrypted;
  std::u16string expected;
};

TEST_F(PeerConnectOptionsTest, EachCaseHasItsForm) {
  const OptionsRow rows[] = {
      {LB_LOAD_FROM_XML, 0, nullptr, false, u"noredirect,classfactory=CF,trustedzel"},
      {LB_LOAD_BY_ID, 1, u"u1", true, u"noredirect,classfactory=CF,trustedzel,encr=AES,encrlvl=High"},
      {LB_LOAD_BY_ID, 0, u"u1", false, u"noredirect,classfactory=CF,user=u1"},
      {LB_LOAD_BY_ID, 0, u"u1", true, u"noredirect,classfactory=CF,user=u1,encr=AES,encrlvl=High"},
      {LB_LOAD_BY_ID, 0, nullptr, false, u"noredirect,classfactory=CF"},
      {LB_LOAD_BY_ID, 0, nullptr, true, u"noredirect,classfactory=CF,user=,encr=AES,encrlvl=High"},
  };
  for (const OptionsRow& row : rows) {
    LbEndpoint endpoint;
    endpoint.processor = &processor;
    processor.loadMode = row.loadMode;
    processor.trustedPeers = row.trustedPeers;
    if (row.encrypted) {
      ASSERT_EQ(lbPoolTextCopy(&pool, u"AES", 3, &endpoint.encryptionAlgorithms), HQ_OK);
      ASSERT_EQ(lbPoolTextCopy(&pool, u"High", 4, &endpoint.encryptionLevel), HQ_OK);
    }
    size_t before = pool.live();
    char16_t* text = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(lbalgBuildConnectOptions(&endpoint, row.user, row.user ? 2 : 0, u"CF", 2, &text, &length), HQ_OK);
    EXPECT_EQ(std::u16string(text, length), row.expected);
    EXPECT_EQ(text[length], u'\0');
    pool.hqPoolFree(text);
    EXPECT_EQ(pool.live(), before);
    lbPoolTextFree(&pool, &endpoint.encryptionAlgorithms);
    lbPoolTextFree(&pool, &endpoint.encryptionLevel);
  }
}

}  // namespace
}  // namespace hq::testing
