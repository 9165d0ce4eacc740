// The encoded algorithm list handed to Bridge clients, and the caseless algorithm list.
#include <vector>

#include "hatcher/config/encryption_settings.h"
#include "runtime/testsupport/counting_pool.h"

namespace hq::testing {
namespace {

TEST(EncodedAlgorithmList, CountThenLengthPrefixedNames) {
  CountingPool pool;
  const uint8_t aes[] = {'A', 'E', 'S'};
  const uint8_t rc4[] = {'R', 'C', '4', '-', '1'};
  const ConvertedName names[] = {{aes, 3}, {rc4, 5}};
  EncodedAlgorithmList list{};
  ASSERT_EQ(shtcEncodeAlgorithmList(&pool, names, 2, &list), HQ_OK);
  std::vector<uint8_t> bytes(list.bytes, list.bytes + list.size);
  EXPECT_EQ(list.size, 2u + 2 + 3 + 5);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 'A', 'E', 'S', 5, 'R', 'C', '4', '-', '1'}));
  pool.hqPoolFree(list.bytes);
  ASSERT_EQ(shtcEncodeAlgorithmList(&pool, nullptr, 0, &list), HQ_OK);
  EXPECT_EQ(list.size, 2u);
  pool.hqPoolFree(list.bytes);
}

// The count and every length are single bytes: a list they cannot describe is refused, not
// wrapped into one that names other algorithms.
TEST(EncodedAlgorithmList, WhatAByteCannotCountIsRefused) {
  CountingPool pool;
  std::vector<uint8_t> longName(256, 'x');
  const ConvertedName tooLong[] = {{longName.data(), 256}};
  EncodedAlgorithmList list{};
  EXPECT_EQ(shtcEncodeAlgorithmList(&pool, tooLong, 1, &list), HQ_E_OUT_OF_RANGE);
  std::vector<ConvertedName> many(256, ConvertedName{longName.data(), 1});
  EXPECT_EQ(shtcEncodeAlgorithmList(&pool, many.data(), 256, &list), HQ_E_OUT_OF_RANGE);
  EXPECT_EQ(pool.live(), 0u);
}

TEST(AlgorithmNames, AppendFindAndRelease) {
  CountingPool pool;
  EncryptionSettings settings{};
  ASSERT_EQ(shtcAlgorithmAppend(&pool, &settings, u"AES", 3), HQ_OK);
  ASSERT_EQ(shtcAlgorithmAppend(&pool, &settings, u"RC4", 3), HQ_OK);
  EXPECT_EQ(shtcAlgorithmFind(settings, u"rc4", 3), 1);
  EXPECT_EQ(shtcAlgorithmFind(settings, u"DES", 3), -1);
  pool.failAllocation(2);  // the copy succeeds, the array cannot grow
  EXPECT_EQ(shtcAlgorithmAppend(&pool, &settings, u"DES", 3), HQ_E_NOMEM);
  pool.failAllocation(0);
  EXPECT_EQ(settings.algorithmCount, 2u);
  shtcAlgorithmsRelease(&pool, &settings);
  EXPECT_EQ(settings.algorithmCount, 0u);
  EXPECT_EQ(pool.live(), 0u);
}

}  // namespace
}  // namespace hq::testing
