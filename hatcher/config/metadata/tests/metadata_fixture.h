// What the metadata source tests share: a state and configuration on a real kernel whose
// metadata queries reach a recording metadata server, and a result reader that makes the groups
// a test describes instead of reading XML.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqeomres.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_metadata.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

// "0x80bfc104": catalogue messages are recorded as their id. Named apart from the launch
// fixture's "#<id>" form: test programs include both, and one inline name with two bodies is
// one body at link time.
inline std::u16string hexMessageId(uint32_t msgId, va_list) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x", msgId);
  return std::u16string(id, id + 10);
}

// A group the reader hands out: its kind, name and options (id, name, value texts).
struct OptionSpec {
  uint32_t id;
  std::u16string name;
  std::vector<std::u16string> values;
};
struct GroupSpec {
  uint32_t kind;
  std::u16string name;
  std::vector<OptionSpec> options;
};

// The set as the reader makes it: every part a block of the pool, freed by hqTypedOptionSetFree.
inline TypedOptionGroup** poolSet(MemPool* pool, const std::vector<GroupSpec>& groups) {
  auto copy = [&](const std::u16string& text) { return poolTextCopy(pool, text.data(), text.size()); };
  TypedOptionGroup** set = nullptr;
  poolArrayGrow(pool, set, 0, groups.size() + 1);
  for (size_t g = 0; g < groups.size(); ++g) {
    auto* group = poolNew<TypedOptionGroup>(pool);
    group->name = copy(groups[g].name);
    group->nameLength = groups[g].name.size();
    group->id = groups[g].kind;
    poolArrayGrow(pool, group->entries, 0, groups[g].options.size());
    for (const OptionSpec& spec : groups[g].options) {
      auto* option = poolNew<TypedOption>(pool);
      option->name = copy(spec.name);
      option->nameLength = spec.name.size();
      option->id = spec.id;
      poolArrayGrow(pool, option->values, 0, spec.values.size());
      for (const std::u16string& text : spec.values) {
        auto* value = poolNew<TypedValue>(pool);
        value->kind = HQ_TV_STRING;
        value->text = copy(text);
        value->textLength = text.size();
        option->values[option->valueCount++] = value;
      }
      group->entries[group->entryCount++] = option;
    }
    set[g] = group;
  }
  return set;
}

// Answers "<Objects/>" with HQ_E_METADATA_NOT_FOUND, "unreadable" with HQ_E_INVALID_ARG, "none"
// with a set of no group; any other answer with `groups` (one Server Hatcher group by default).
class FakeReader final : public HqEomres {
 public:
  Status getVersion(uint64_t* a, uint64_t* b, uint64_t* c) override {
    *a = 7, *b = 1, *c = 1;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* a, uint64_t* b, uint64_t* c) override { return getVersion(a, b, c); }
  void destroy() override {}
  Status readResults(const EomresRequest& request, TypedOptionGroup*** set, int32_t* count) override {
    std::u16string answer(request.answer, request.answerBytes / 2);
    requests.push_back({answer, request.flags, request.pool, request.keywordCount});
    *set = nullptr;
    *count = 0;
    if (answer == u"<Objects/>") return HQ_E_METADATA_NOT_FOUND;
    if (answer == u"unreadable") return HQ_E_INVALID_ARG;
    const std::vector<GroupSpec> none;
    const std::vector<GroupSpec>& made = answer == u"none" ? none : groups;
    *set = poolSet(request.pool, made);
    *count = int32_t(made.size());
    return HQ_OK;
  }

  struct Request {
    std::u16string answer;
    uint32_t flags;
    MemPool* pool;
    int32_t keywordCount;
  };
  std::vector<Request> requests;
  std::vector<GroupSpec> groups{{11, u"A5HT0001.AZ000001", {{4, u"Name", {u"Hatcher A"}}}}};
};

class MetadataFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_NE(kernel_, nullptr);
    hqKernel = kernel_.get();
    state.kernel = kernel_.get();
    state.pool = &statePool;
    state.sink = &sink;
    state.logger = &logger;
    state.sessionFactory = &contexts;
    state.metadataResults = &reader;
    config.pool = &configPool;
    config.hatcher = &state;
    state.config = &config;
  }
  void TearDown() override {
    shtcKvrRelease(&config);
    hqTypedOptionSetFree(&statePool, state.pendingDefinitions);
    EXPECT_EQ(contexts.binds.load(), contexts.closes.load()) << "every bound context is closed";
    EXPECT_EQ(contexts.sessionUses.load(), 0);
    EXPECT_EQ(contexts.stringsHeld.load(), 0) << "every runtime string is freed";
    EXPECT_EQ(metadata.uses.load(), 0) << "every use of the interface is given back";
    EXPECT_EQ(metadata.itemsHeld.load(), 0);
    EXPECT_EQ(metadata.valuesHeld.load(), 0);
    EXPECT_EQ(metadata.begins.load(), metadata.ends.load() + beginsLeftOpen);
    hqKernel = nullptr;
  }

  // A context of the caller, as the load is handed one.
  void withCaller(const std::function<void(CallCtx*)>& body) {
    CallCtx caller{};
    ASSERT_EQ(contexts.bind(&caller, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
    body(&caller);
    hqRuxCtxEnd(&caller);
  }
  std::vector<std::u16string> loggedIds(uint32_t level) const {
    std::vector<std::u16string> out;
    for (const LogRecord& record : logger.records)
      if (record.level == level && record.text.rfind(u"0x", 0) == 0) out.push_back(record.text);
    return out;
  }
  std::vector<std::u16string> logged(uint32_t level) const {
    std::vector<std::u16string> out;
    for (const LogRecord& record : logger.records)
      if (record.level == level) out.push_back(record.text);
    return out;
  }
  static std::u16string id(uint32_t msgId) {
    va_list none{};
    return hexMessageId(msgId, none);
  }

  KernelHandle kernel_;
  CountingPool statePool;
  CountingPool configPool;
  RecordingSink sink{hexMessageId};
  RecordingLogger logger{LOG_ALL, hexMessageId};
  RecordingMetadata metadata;
  RecordingMetadataContexts contexts{metadata, u"Sample", &sink};
  FakeReader reader;
  HatcherState state{};
  HatcherConfig config{};
  int beginsLeftOpen = 0;  // a begin that failed is not ended
};

}  // namespace hq::testing
