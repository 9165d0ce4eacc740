// The vocabulary of the metadata answers: every name the loaders and constructors read has its
// id and the kind its values are read as.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "balancer/model/loading/lb_loading.h"

namespace hq {
namespace {

// Checks the keyword table through the lookup function rather than by position, so rows may move
// as long as name, id and kind stay together. The tests cover sample names, the uniqueness of ids
// over the whole table, and the nested word tables that dictionary keywords carry. Null means that
// the name is unknown.
const KeywordRow* find(std::u16string_view name) {
  return hqKeywordFind(lbMetaKeywordTable, LB_META_KEYWORD_COUNT, 1, name.data(), name.size());
}

TEST(LbMetaKeywords, NamesHaveTheirIdsAndKinds) {
  // Includes both alias pairs: ServerEncryptionAlgorithms and NETENCRYPTALGORITHM give 54,
  // NetEncrKey and NETENCRYPTKEYLEN give 56.
  struct Case {
    std::u16string_view name;
    uint32_t id;
    uint32_t kind;
  } cases[] = {
      {u"Name", 4, HQ_TV_STRING},
      {u"Hatcher", 11, HQ_TV_STRING},
      {u"OperatorPassword", 16, HQ_TV_STRING},
      {u"ServerRefID", 19, HQ_TV_STRING},
      {u"LBStartSize", 20, HQ_TV_LONG},
      {u"ServerRunForever", 22, HQ_TV_BOOLEAN},
      {u"LBAvailabilityTimeout", 28, HQ_TV_LONG},
      {u"TransformRole", 37, HQ_TV_DICTIONARY},
      {u"BalancingAlgorithm", 39, HQ_TV_STRING},
      {u"Port", 45, HQ_TV_LONG},
      {u"ApplicationProtocol", 52, HQ_TV_DICTIONARY},
      {u"ServerEncryptionAlgorithms", 54, HQ_TV_STRING},
      {u"NETENCRYPTALGORITHM", 54, HQ_TV_STRING},
      {u"NetEncrKey", 56, HQ_TV_DICTIONARY},
      {u"NETENCRYPTKEYLEN", 56, HQ_TV_DICTIONARY},
      {u"Password", 63, HQ_TV_STRING},
      {u"zelQTransport", 82, HQ_TV_STRING},
      {u"LBClusterTimeout", 84, HQ_TV_LONG},
      {u"PeerObject", 86, HQ_TV_DICTIONARY},
      {u"NoConnection", 93, HQ_TV_BOOLEAN},
      {u"MultibridgeRequired", 101, HQ_TV_BOOLEAN},
      {u"UsageVersion", 105, HQ_TV_STRING},
      {u"Major", 115, HQ_TV_LONG},
      {u"GridLaunch", 124, HQ_TV_BOOLEAN},
      {u"SSPool", 128, HQ_TV_BOOLEAN},
  };
  for (const Case& c : cases) {
    const KeywordRow* row = find(c.name);
    // Stops the test before a null row is read; the name is narrowed unit by unit for the message,
    // which suits these ASCII names.
    ASSERT_NE(row, nullptr) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(row->id, c.id) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(row->kind, c.kind) << std::string(c.name.begin(), c.name.end());
  }
}

TEST(LbMetaKeywords, OnlyTheAliasesShareAnId) {
  // A multiset keeps repeated ids, so count tells how many rows share one.
  std::multiset<uint32_t> ids;
  for (int32_t i = 0; i < LB_META_KEYWORD_COUNT; ++i) ids.insert(lbMetaKeywordTable[i].id);
  // An id that appears twice is also visited twice, which merely repeats its check.
  for (uint32_t id : ids) EXPECT_EQ(ids.count(id), id == 54 || id == 56 ? 2u : 1u) << id;
}

TEST(LbMetaKeywords, DictionaryWordsGiveTheirSubIds) {
  // Two spellings of the balancing role share sub-id 2. Hatcher has sub-id 0, so a found word must
  // be told from a missing one by the row pointer, not by its id.
  struct Case {
    std::u16string_view keyword, word;
    uint32_t subId;
  } cases[] = {
      {u"TransformRole", u"Load Balancing", 2}, {u"TransformRole", u"LoadBalance", 2},
      {u"ApplicationProtocol", u"Bridge", 1},   {u"ApplicationProtocol", u"MultiBridge", 2},
      {u"ApplicationProtocol", u"LoadBalance", 3}, {u"ApplicationProtocol", u"Operator", 4},
      {u"PeerObject", u"Hatcher", 0},           {u"PeerObject", u"Server", 1},
      {u"RequiredEncryptionLevel", u"Everything", 2},
  };
  for (const Case& c : cases) {
    const KeywordRow* row = find(c.keyword);
    ASSERT_NE(row, nullptr);
    // The words live in the keyword's own nested table, so the same word can have different ids
    // under different keywords.
    const KeywordRow* word = hqKeywordFind(row->nested, row->nestedCount, 1, c.word.data(), c.word.size());
    ASSERT_NE(word, nullptr) << std::string(c.word.begin(), c.word.end());
    EXPECT_EQ(word->id, c.subId) << std::string(c.word.begin(), c.word.end());
  }
}

}  // namespace
}  // namespace hq
