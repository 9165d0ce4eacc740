// The sample repository gives the configuration build what the sample LDIF file gives it: the
// configuration's own queries run on it by the metadata server's query engine, the answer read by
// the result reader into groups, and each group compared with the LDIF source's group of the same
// name, attribute by attribute, after following what the metadata form keeps elsewhere (ports in
// connections, hosts in machine trees, logins in Login objects).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/ldif/ldif_load.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/option_reference.h"
#include "hatcher/core/hatcher_state.h"
#include "platform/extensions/hqeomres/eomres_reader.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "services/metaserver/query/metadata_query.h"
#include "tools/hqrepo/tests/ldif_text.h"

namespace hq::repo {
namespace {

// A group as the build sees it: attribute id -> value texts, in order.
using View = std::map<uint32_t, std::vector<std::u16string>>;
using Views = std::map<std::u16string, std::pair<uint32_t, View>>;  // by group name: kind, view

const TypedOptionGroup* groupNamed(TypedOptionGroup* const* set, std::u16string_view name) {
  for (; set && *set; ++set)
    if (std::u16string_view((*set)->name, (*set)->nameLength) == name) return *set;
  return nullptr;
}

void add(View* view, const TypedOption* option, uint32_t id) {
  for (int32_t v = 0; v < option->valueCount; ++v)
    (*view)[id].emplace_back(option->values[v]->text, option->values[v]->textLength);
}

// The LDIF group, with its login reference read as the login's account and what a repository has
// no place for left aside.
View ldifView(TypedOptionGroup* const* set, const TypedOptionGroup& group) {
  View view;
  for (int32_t i = 0; i < group.entryCount; ++i) {
    const TypedOption* option = group.entries[i];
    if (option->id == SHTC_ATTR_LOGICAL_NAME || option->id == SHTC_ATTR_ENVIRONMENT) continue;
    if (option->id != SHTC_ATTR_LOGIN_REF) {
      add(&view, option, option->id);
      continue;
    }
    const TypedValue* dn = option->values[0];
    const TypedOptionGroup* login = groupNamed(set, std::u16string_view(dn->text, dn->textLength));
    for (int32_t j = 0; login && j < login->entryCount; ++j)
      if (login->entries[j]->id == SHTC_ATTR_USER_ID || login->entries[j]->id == SHTC_ATTR_PASSWORD)
        add(&view, login->entries[j], login->entries[j]->id);
  }
  return view;
}

// The metadata group, with its connections' ports and protocol and its machines read as the
// LDIF attributes that say the same; its references to other groups are left aside.
View metadataView(const TypedOptionGroup& group) {
  const bool hatcher = group.id == SHTC_GROUP_HATCHER;
  View view;
  for (int32_t i = 0; i < group.entryCount; ++i) {
    const TypedOption* option = group.entries[i];
    switch (option->id) {
      case SHTC_ATTR_MACHINE: add(&view, option, SHTC_ATTR_HOST_NAME); break;
      case SHTC_ATTR_CONNECTION_REF:
        for (int32_t v = 0; v < option->valueCount; ++v) {
          const TypedOptionGroup* connection = shtcReferencedGroup(option->values[v]);
          EXPECT_NE(connection, nullptr);
          if (!connection) continue;
          bool uuid = false;
          for (int32_t j = 0; j < connection->entryCount; ++j) {
            const TypedOption* entry = connection->entries[j];
            if (entry->id == SHTC_ATTR_PROTOCOL) uuid = std::u16string_view(entry->values[0]->text) == u"UUID";
          }
          for (int32_t j = 0; j < connection->entryCount; ++j) {
            const TypedOption* entry = connection->entries[j];
            if (entry->id == SHTC_ATTR_PORT) add(&view, entry, uuid ? SHTC_ATTR_UUID_PORT : SHTC_ATTR_PORT);
            if (entry->id == SHTC_ATTR_PROTOCOL && !hatcher) add(&view, entry, entry->id);
          }
        }
        break;
      case 13:   // HatcherRefID: every server of an LDIF file is every hatcher's
      case 19:   // ServerRefID, the same seen from the hatcher
      case 106:  // PublicType, which makes the group a hatcher
        break;
      default: add(&view, option, option->id);
    }
  }
  return view;
}

Views views(TypedOptionGroup* const* set, View (*viewOf)(TypedOptionGroup* const*, const TypedOptionGroup&)) {
  Views out;
  for (TypedOptionGroup* const* group = set; group && *group; ++group)
    out[std::u16string((*group)->name, (*group)->nameLength)] = {(*group)->id, viewOf(set, **group)};
  return out;
}

class SampleGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::useKernel();
    pool_ = hqKernel->hqPoolCreate(nullptr, nullptr, "sample groups");
    ASSERT_TRUE(meta::readRepositoryFile(source_ + "/examples/metadata/sample.xml", &repository_, &error_)) << error_;
  }

  void useClusters() {
    repository_ = meta::Repository{};
    ASSERT_TRUE(meta::readRepositoryFile(source_ + "/examples/metadata/clusters.xml", &repository_, &error_))
        << error_;
  }
  void TearDown() override {
    for (TypedOptionGroup** set : sets_) hqTypedOptionSetFree(pool_, set);
    pool_->hqPoolDestroy();
  }

  TypedOptionGroup** ldifGroups() {
    std::unique_ptr<Stream, void (*)(Stream*)> stream(nullptr, [](Stream* s) { s->release(); });
    const char* reason = nullptr;
    EXPECT_EQ(fileio::openFileStream(u"" + utf16(source_ + "/examples/hatcher.ldif"), stream, &reason), 0u);
    LdifDefinitions definitions;
    EXPECT_EQ(shtcLdifReadRecords(stream.get(), pool_, hqKernel->loggerService()->defaultLogger(), &definitions), 0u);
    return sets_.emplace_back(definitions.set);
  }

  TypedOptionGroup** metadataGroups(const std::u16string& options, const char* type = "ServerComponent") {
    std::string options8;
    fileio::utf8FromUtf16(options, options8);
    const meta::QueryAnswer answer = meta::runQuery(repository_, type, options8);
    EXPECT_EQ(answer.errorCount, 0) << answer.error;
    const std::u16string answer16 = utf16(answer.xml);
    EomresRequest request;
    request.pool = pool_;
    request.answer = answer16.data();
    request.answerBytes = uint32_t(answer16.size() * 2);
    request.keywords = shtcKvrPropertyKeywords;
    request.keywordCount = kShtcKvrPropertyKeywordCount;
    request.sink = hqKernel->statusSink();
    TypedOptionGroup** set = nullptr;
    int32_t count = 0;
    EXPECT_EQ(eomres::readResults(request, &set, &count), 0u) << answer.xml;
    return sets_.emplace_back(set);
  }

  static std::u16string utf16(const std::string& text) {
    std::u16string out;
    fileio::appendUtf16FromUtf8(text, out);
    return out;
  }

  std::string source_ = HQ_SOURCE_DIR;
  std::string error_;
  meta::Repository repository_;
  MemPool* pool_ = nullptr;
  std::vector<TypedOptionGroup**> sets_;
};

TEST_F(SampleGroups, ByNameAndByHostTheBuildReadsWhatTheLdifFileGivesIt) {
  HatcherState state{};  // no host names of its own: the by-host query asks for "localhost" alone
  const Views ldif = views(ldifGroups(), ldifView);
  for (const std::u16string& options : {shtcKvrOptionsByName(u"hatcher1"), shtcKvrOptionsByHost(state, 1)}) {
    Views metadata = views(metadataGroups(options), [](TypedOptionGroup* const*, const TypedOptionGroup& g) {
      return metadataView(g);
    });
    for (const auto& [name, group] : ldif) {
      if (group.first == SHTC_GROUP_LOGIN) continue;  // its account is on the server that names it
      ASSERT_TRUE(metadata.count(name)) << std::string(name.begin(), name.end());
      EXPECT_EQ(metadata[name].first, group.first);
      EXPECT_EQ(metadata[name].second, group.second) << std::string(name.begin(), name.end());
    }
  }
}

// The example clusters repository answers the grid hatcher's queries with values the result reader
// takes (it refuses a bad number, truth value or word), and with what each query is for.
TEST_F(SampleGroups, TheClustersExampleAnswersTheGridHatchersQueries) {
  useClusters();
  TypedOptionGroup* const* load = metadataGroups(shtcKvrOptionsByName(u"Grid Hatcher"));
  const TypedOptionGroup* hatcher = groupNamed(load, u"A5HT0003.AZ000003");
  ASSERT_NE(hatcher, nullptr);
  EXPECT_EQ(hatcher->id, SHTC_GROUP_HATCHER);
  const TypedOptionGroup* orders = groupNamed(load, u"A5SV0101.AZ000101");
  ASSERT_NE(orders, nullptr);
  View ordersView = metadataView(*orders);
  EXPECT_EQ(ordersView[SHTC_ATTR_USER_ID], std::vector<std::u16string>{u"lbuser"});
  EXPECT_EQ(ordersView[SHTC_ATTR_LOGICAL_SERVER_REF], std::vector<std::u16string>{u"A5LS0101.AW000101"});
  EXPECT_NE(groupNamed(load, u"A5SC0001.AX000001"), nullptr);  // its application server
  EXPECT_NE(groupNamed(load, u"A5SV0201.AZ000201"), nullptr);
  EXPECT_EQ(groupNamed(load, u"A5SV0202.AZ000202"), nullptr);  // a grid node: not the hatcher's

  TypedOptionGroup* const* grid = metadataGroups(
      shtcLogicalServerOptions(u"A5LG0001.AW000201", u"*[not(@Id? 'A5SV0201.AZ000201')]"), "LogicalServer");
  EXPECT_EQ(groupNamed(grid, u"A5SV0201.AZ000201"), nullptr);
  const TypedOptionGroup* node = groupNamed(grid, u"A5SV0202.AZ000202");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->id, SHTC_GROUP_SERVER);

  TypedOptionGroup* const* refresh =
      metadataGroups(shtcAppServerOptions(u"Grid Hatcher", u"Orders"), "ServerComponent");
  EXPECT_NE(groupNamed(refresh, u"A5SV0101.AZ000101"), nullptr);
  EXPECT_EQ(groupNamed(refresh, u"A5SV0201.AZ000201"), nullptr);  // no server of "Orders"
}

}  // namespace
}  // namespace hq::repo
