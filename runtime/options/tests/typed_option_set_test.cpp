/*
 * Builds option sets by hand from parsed options and checks how they are listed to a sink and to a
 * logger, with secrets masked, and how they are freed. Every block comes from the fixture's pool,
 * so a live count of 0 after the free shows that nothing of the set was left behind.
 */
#include "runtime/options/typed_option_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/options/tests/kernel_binding.h"
#include "runtime/options/tests/option_rows.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq {
namespace {

using testing::CountingPool;
using testing::RecordingLogger;
using testing::RecordingSink;

constexpr uint32_t kSecretIds[] = {16, 63};

// Builds sets the way the configuration readers do: groups of parsed options, all from one pool.
class OptionSetTest : public KernelBinding {
 protected:
  // Parses one option against kOptionRows. A null value is passed on as null, not as an empty
  // text, which is how sample makes its Verbose option without a value.
  TypedOption* option(const char16_t* name, const char16_t* value) {
    uint32_t hadValue = 0;
    TypedOption* node = nullptr;
    std::u16string n = name, v = value ? value : u"";
    EXPECT_EQ(hqTypedOptionParse(nullptr, &pool, kOptionRows, kOptionRowCount, n.data(), n.size(),
                                 value ? v.data() : nullptr, v.size(), 1, &hadValue, &node, nullptr),
              HQ_OK);
    return node;
  }

  // A second value on a node, as readers add repeated attribute values.
  void addValue(TypedOption* node, const char16_t* value) {
    // The value is parsed on a temporary node and its pointer is then moved to the real one, so it
    // comes from the same pool and parser as the first.
    TypedOption* other = option(node->name, value);
    auto** values = static_cast<TypedValue**>(pool.hqPoolAlloc((node->valueCount + 1) * sizeof(TypedValue*), 0));
    for (int32_t i = 0; i < node->valueCount; ++i) values[i] = node->values[i];
    values[node->valueCount] = other->values[0];
    // The sub id is the value's index, so the second value is listed as "value 1".
    values[node->valueCount]->subId = static_cast<uint32_t>(node->valueCount);
    // The value now belongs to the first node. With the count at 0, freeing the temporary node
    // does not free it as well.
    other->valueCount = 0;
    hqTypedOptionFree(&pool, other);
    // Only the old pointer array goes; the values it pointed to live on in the new one.
    pool.hqPoolFree(node->values);
    node->values = values;
    ++node->valueCount;
  }

  TypedOptionGroup* group(uint32_t id, const char16_t* name, std::vector<TypedOption*> options) {
    // Zeroed memory leaves the name null and its length 0 when the group is given no name.
    auto* g = static_cast<TypedOptionGroup*>(pool.hqPoolAlloc(sizeof(TypedOptionGroup), HQ_POOL_ZERO));
    g->id = id;
    if (name) {
      std::u16string n = name;
      g->name = static_cast<char16_t*>(pool.hqPoolAlloc((n.size() + 1) * 2, 0));
      std::copy(n.begin(), n.end(), g->name);
      g->name[n.size()] = 0;
      g->nameLength = n.size();
    }
    g->entryCount = static_cast<int32_t>(options.size());
    g->entries = static_cast<TypedOption**>(pool.hqPoolAlloc(options.size() * sizeof(TypedOption*), 0));
    std::copy(options.begin(), options.end(), g->entries);
    // Gives the group one more block to release, so that the live count also covers it.
    g->extra = pool.hqPoolAlloc(32, 0);
    return g;
  }

  TypedOptionSet set(std::vector<TypedOptionGroup*> groups) {
    // The set carries no count: a null pointer ends it. The extra slot means that even an empty
    // set allocates a block.
    auto** s = static_cast<TypedOptionGroup**>(pool.hqPoolAlloc((groups.size() + 1) * sizeof(TypedOptionGroup*), 0));
    std::copy(groups.begin(), groups.end(), s);
    s[groups.size()] = nullptr;
    return s;
  }

  // The hatcher's entry with a secret option of two values, a Raw secret and a skipped null
  // entry, then a server entry.
  TypedOptionSet sample() {
    TypedOption* operatorPassword = option(u"OperatorPassword", u"'s3cret'");
    addValue(operatorPassword, u"other");
    // The null entry is counted in entryCount, so the group has four entries but lists three
    // options.
    TypedOptionGroup* hatcher =
        group(11, u"cn=hatcher", {option(u"Port", u"8561"), operatorPassword, nullptr, option(u"Verbose", nullptr)});
    TypedOptionGroup* server = group(18, u"cn=server", {option(u"password", u"pw"), option(u"Data", u"bytes"),
                                                         option(u"Mode", u"FAST")});
    return set({hatcher, server});
  }

  CountingPool pool;
};

// Kinds and sub ids read as the numbers they are (the server group is kind 18).
const std::vector<std::u16string> kSampleListing = {
    u"group 11 cn=hatcher",
    u"  option 1 Port",
    u"    value 0 8561",
    u"  option 16 OperatorPassword",
    u"    value 0 ********",
    u"    value 1 ********",
    u"  option 2 Verbose",
    u"group 18 cn=server",
    u"  option 63 Password",
    u"    value 0 ********",
    u"  option 6 Data",
    u"    value 0 ",
    u"  option 9 Mode",
    u"    value 1 FAST",
};

TEST_F(OptionSetTest, PostListsEveryLineWithSecretsMasked) {
  TypedOptionSet s = sample();
  RecordingSink sink;
  hqTypedOptionSetPost(s, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, 2, kSecretIds, &sink);
  std::vector<std::u16string> lines;
  for (auto& post : sink.posts) {
    EXPECT_EQ(post.severity, HQ_SEV_INFO);
    lines.push_back(post.text);
  }
  // Verbose has no value line, and the Raw value of Data is listed without its text. Mode shows 1,
  // the id of "Fast" in kModeWords, beside the text as it was given.
  EXPECT_EQ(lines, kSampleListing);
  hqTypedOptionSetFree(&pool, s);
  EXPECT_EQ(pool.live(), 0u);
}

TEST_F(OptionSetTest, LogListsAtTheLevelWhenTheGatePasses) {
  TypedOptionSet s = sample();
  RecordingLogger trace(LOG_TRACE);
  hqTypedOptionSetLog(s, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, 2, kSecretIds, &trace, LOG_TRACE);
  std::vector<std::u16string> lines;
  for (auto& record : trace.records) {
    EXPECT_EQ(record.level, static_cast<uint32_t>(LOG_TRACE));
    EXPECT_EQ(record.sourcePath, "hqresult");
    lines.push_back(record.text);
  }
  EXPECT_EQ(lines, kSampleListing);

  // A logger set to warnings gets no records from a trace listing. The format count of 0 shows
  // that the lines are not even formatted.
  RecordingLogger warn(LOG_WARN);
  hqTypedOptionSetLog(s, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, 2, kSecretIds, &warn, LOG_TRACE);
  EXPECT_TRUE(warn.records.empty());
  EXPECT_EQ(warn.formats, 0);
  hqTypedOptionSetFree(&pool, s);
  EXPECT_EQ(pool.live(), 0u);
}

TEST_F(OptionSetTest, WithoutSecretIdsNothingIsMasked) {
  TypedOptionSet s = set({group(60, nullptr, {option(u"OperatorPassword", u"plain")})});
  RecordingSink sink;
  hqTypedOptionSetPost(s, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, 0, nullptr, &sink);
  // One line each for the group, the option and its value. The same option is masked in the
  // sample; here the id count is 0, so its text appears.
  ASSERT_EQ(sink.posts.size(), 3u);
  EXPECT_EQ(sink.posts[0].text, u"group 60 ");
  EXPECT_EQ(sink.posts[2].text, u"    value 0 plain");
  hqTypedOptionSetFree(&pool, s);
  EXPECT_EQ(pool.live(), 0u);
}

TEST_F(OptionSetTest, EmptySetListsNothingAndFreesOnlyItsArray) {
  TypedOptionSet s = set({});
  RecordingSink sink;
  hqTypedOptionSetPost(s, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, 2, kSecretIds, &sink);
  EXPECT_TRUE(sink.posts.empty());
  // The one live block is the array that holds just the closing null.
  EXPECT_EQ(pool.live(), 1u);
  hqTypedOptionSetFree(&pool, s);
  EXPECT_EQ(pool.live(), 0u);
  // Freeing a null set must be accepted.
  hqTypedOptionSetFree(&pool, nullptr);
}

}  // namespace
}  // namespace hq
