// Values of the connection options are encoded, so that no value can end its option or add one.
#include <gtest/gtest.h>

#include <string>

#include "balancer/algsupport/connections/lb_connect_options.h"
#include "balancer/model/records/lb_construction.h"
#include "balancer/processor/lifecycle/lb_start_config.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {
namespace {

using ConnectionOptionsTest = LbModelTest;

// The lengths passed count char16_t units without a terminator, for example 8 for "AES,3DES". The
// two endpoint texts are copies made from the pool and are freed at the end of the test.
TEST_F(ConnectionOptionsTest, ValuesHoldingSeparatorsAreEncoded) {
  processor.loadMode = LB_LOAD_BY_ID;
  LbEndpoint endpoint;
  endpoint.processor = &processor;
  ASSERT_EQ(lbPoolTextCopy(&pool, u"AES,3DES", 8, &endpoint.encryptionAlgorithms), HQ_OK);
  ASSERT_EQ(lbPoolTextCopy(&pool, u"100%", 4, &endpoint.encryptionLevel), HQ_OK);
  char16_t* text = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(lbalgBuildConnectOptions(&endpoint, u"a=b c", 5, u"CF,x", 4, &text, &length), HQ_OK);
  // The '%' must itself be encoded: "100%" becomes "100%25", so a literal percent cannot be taken
  // for the start of an escape. The commas and '=' left bare are those that separate options and
  // names.
  EXPECT_EQ(std::u16string(text, length),
            u"noredirect,classfactory=CF%2Cx,user=a%3Db%20c,encr=AES%2C3DES,encrlvl=100%25");
  EXPECT_EQ(text[length], u'\0');
  // The caller owns the built text and returns it to the pool.
  pool.hqPoolFree(text);
  lbPoolTextFree(&pool, &endpoint.encryptionAlgorithms);
  lbPoolTextFree(&pool, &endpoint.encryptionLevel);
}

}  // namespace
}  // namespace hq::testing
