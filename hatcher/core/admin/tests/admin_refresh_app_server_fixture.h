// A Server Hatcher started from metadata-shaped definitions (one application server "Sales" whose
// logical server holds Bridge servers on loopback ports chosen at run time), serving as a metadata
// configuration: its call context reaches a recording metadata server, whose answers a result
// reader of the test turns into the groups of the repository the test describes.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/tests/options_builder.h"
#include "hatcher/core/admin/admin_call.h"
#include "hatcher/core/hatcher_administration.h"
#include "hatcher/core/tests/admin_doubles.h"
#include "hatcher/core/tests/started_hatcher.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launched_server_ref.h"
#include "hatcher/launch/tests/launch_fixture.h"
#include "hq/hqeomres.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_metadata.h"

namespace hq::testing {

// One server component of the test's repository.
struct RepoServer {
  std::u16string id;
  std::u16string name;
  uint16_t port = 0;
};

// The repository: the hatcher "unit" on this host and the servers it runs for "Sales".
struct Repository {
  std::vector<RepoServer> servers;
  bool loadBalanced = false;
  std::u16string securityPackage;  // the logical server's, when set
  bool hatcher = true;
  bool serverRefs = true;
  uint16_t operatorPort = 0;
};

// Copies a set the builder holds into a pool, as a reader hands its set over: the caller frees it
// with hqTypedOptionSetFree. References point at the copied groups.
class PoolSetCopy {
 public:
  explicit PoolSetCopy(MemPool* pool) : pool_(pool) {}

  TypedOptionGroup** copy(const std::vector<TypedOptionGroup*>& groups) {
    auto** set = alloc<TypedOptionGroup*>(groups.size() + 1);
    for (size_t i = 0; i < groups.size(); ++i) copies_[groups[i]] = set[i] = alloc<TypedOptionGroup>(1);
    for (size_t i = 0; i < groups.size(); ++i) fill(set[i], groups[i]);
    return set;
  }

 private:
  template <class T>
  T* alloc(size_t count) {
    return static_cast<T*>(pool_->hqPoolAlloc(sizeof(T) * count, HQ_POOL_ZERO));
  }
  char16_t* text(const char16_t* from, uint64_t length) {
    if (!from) return nullptr;
    char16_t* to = alloc<char16_t>(length + 1);
    std::copy(from, from + length, to);
    return to;
  }
  void fill(TypedOptionGroup* to, const TypedOptionGroup* from) {
    to->name = text(from->name, from->nameLength);
    to->nameLength = from->nameLength;
    to->id = from->id;
    to->entryCount = from->entryCount;
    to->entries = alloc<TypedOption*>(size_t(from->entryCount) + 1);
    for (int32_t i = 0; i < from->entryCount; ++i) {
      const TypedOption* option = from->entries[i];
      TypedOption* made = to->entries[i] = alloc<TypedOption>(1);
      made->name = text(option->name, option->nameLength);
      made->nameLength = option->nameLength;
      made->id = option->id;
      made->valueCount = option->valueCount;
      made->values = alloc<TypedValue*>(size_t(option->valueCount) + 1);
      for (int32_t v = 0; v < option->valueCount; ++v) {
        TypedValue* value = made->values[v] = alloc<TypedValue>(1);
        *value = *option->values[v];
        value->text = text(option->values[v]->text, option->values[v]->textLength);
        // Only a group of the set is a reference: other values' fields may read as one.
        auto referenced = copies_.find(shtcReferencedGroup(option->values[v]));
        if (referenced != copies_.end()) shtcSetReferencedGroup(value, referenced->second);
      }
    }
  }

  MemPool* pool_;
  std::map<const TypedOptionGroup*, TypedOptionGroup*> copies_;  // builder's group -> copy
};

// The result reader: an answer text names a repository the test registered ("repo:N"); an
// answer naming none holds no object.
class ScriptedReader final : public HqEomres {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  Status readResults(const EomresRequest& request, TypedOptionGroup*** set, int32_t* groupCount) override {
    std::u16string answer(request.answer, request.answerBytes / 2);
    auto found = repositories.find(answer);
    if (found == repositories.end()) return HQ_E_METADATA_NOT_FOUND;
    OptionsBuilder& b = builders.emplace_back();
    std::vector<TypedOptionGroup*> groups = groupsOf(b, found->second);
    *set = PoolSetCopy(request.pool).copy(groups);
    *groupCount = int32_t(groups.size());
    return HQ_OK;
  }

  // The groups a metadata server's answer gives for the repository.
  static std::vector<TypedOptionGroup*> groupsOf(OptionsBuilder& b, const Repository& repo) {
    TypedOptionGroup* context = b.group(u"SC0001", 125, {b.option(4, u"Name", {b.text(u"Sales")})});
    std::vector<TypedOption*> logicalEntries = {
        b.option(4, u"Name", {b.text(u"Sales Logic")}),
        b.option(126, u"ServerContextRefID", {b.reference(context, u"SC0001")})};
    if (repo.loadBalanced)
      logicalEntries.push_back(b.option(37, u"TransformRole", {b.word(u"Load Balancing", 2)}));
    if (!repo.securityPackage.empty())
      logicalEntries.push_back(b.option(88, u"SecurityPackage", {b.word(repo.securityPackage, 1)}));
    TypedOptionGroup* logical = b.group(u"LS0001", 35, logicalEntries);
    std::vector<TypedOptionGroup*> servers;
    std::vector<TypedValue*> refs;
    for (const RepoServer& server : repo.servers) {
      TypedValue* portValue = number(b, server.port);
      servers.push_back(b.group(server.id, 18,
                                {b.option(4, u"Name", {b.text(server.name)}),
                                 b.option(50, u"HostName", {b.text(u"localhost")}),
                                 b.option(52, u"ApplicationProtocol", {b.word(u"Bridge", 1)}),
                                 b.option(45, u"Port", {portValue}),
                                 b.option(31, u"Command", {b.text(u"/bin/true")}),
                                 b.option(36, u"LogicalServerRefID", {b.reference(logical, u"LS0001")})}));
      refs.push_back(b.reference(servers.back(), server.id));
    }
    // The hatcher's own connection: an Operator port, which serves no server definition.
    TypedOptionGroup* operatorPort =
        b.group(u"CN0001", 41,
                {b.option(50, u"HostName", {b.text(u"localhost")}),
                 b.option(45, u"Port", {number(b, repo.operatorPort)}),
                 b.option(52, u"ApplicationProtocol", {b.word(u"Operator", 4)})});
    std::vector<TypedOption*> hatcherEntries = {
        b.option(4, u"Name", {b.text(u"unit")}), b.option(50, u"HostName", {b.text(u"localhost")}),
        b.option(42, u"TCPIPConnectionRefID", {b.reference(operatorPort, u"CN0001")}),
        b.option(63, u"Password", {b.text(u"unit-operator-secret")})};
    if (repo.serverRefs) hatcherEntries.push_back(b.option(19, u"ServerRefID", refs));
    std::vector<TypedOptionGroup*> groups;
    if (repo.hatcher) groups.push_back(b.group(u"HT0001", 11, hatcherEntries));
    groups.push_back(operatorPort);
    groups.push_back(context);
    groups.push_back(logical);
    groups.insert(groups.end(), servers.begin(), servers.end());
    return groups;
  }

  std::map<std::u16string, Repository> repositories;
  std::deque<OptionsBuilder> builders;

 private:
  static TypedValue* number(OptionsBuilder& b, uint16_t n) {
    std::string digits = std::to_string(n);
    TypedValue* value = b.text(std::u16string(digits.begin(), digits.end()), HQ_TV_LONG);
    value->value.i32 = n;
    return value;
  }
};

// A registered launched server's reference: the calls it got.
class ScriptedServerRef final : public LaunchedServerRef {
 public:
  Status abandon(CallCtx*) override { return log.note("abandon"); }
  Status close(CallCtx*) override { return log.note("close"); }
  Status administration(CallCtx*) override { return log.note("administration"); }
  Status stopServer(CallCtx*) override { return log.note("stop"); }
  Status deferredStopServer(CallCtx*) override { return log.note("deferred stop"); }
  void release(CallCtx*) override { log.note("release"); }
  CallLog log;
};

// Catalogue messages recorded as "<id>: <text>".
inline std::u16string idAndCatalogueText(uint32_t msgId, va_list args) {
  std::string id = std::to_string(msgId) + ": ";
  return std::u16string(id.begin(), id.end()) + catalogueText(msgId, args);
}

class AppServerRefreshFixture : public StartedHatcher {
 protected:
  void SetUp() override {
    StartedHatcher::SetUp();
    for (int i = 0; i < 4; ++i) ports.push_back(claimedPort());
    initial.operatorPort = claimedPort();
    initial.servers = {{u"SV0001", u"alpha", ports[0]}, {u"SV0002", u"beta", ports[1]}};
    state.sourceKind = SHTC_SOURCE_METADATA_DEFAULT;
    OptionsBuilder b;
    std::vector<TypedOptionGroup*> groups = ScriptedReader::groupsOf(b, initial);
    state.pendingDefinitions = PoolSetCopy(state.pool).copy(groups);
    state.pendingDefinitionCount = int32_t(groups.size());
    ASSERT_EQ(start(), HQ_OK);
    state.sourceKind = SHTC_SOURCE_METADATA;
    state.metadataResults = &reader;
    state.logger = &logger;
    contexts.attach(&context);
    services.admin = &admin;
    context.serverServices = &services;
    admin.expectedRef = state.compRef;
  }
  void TearDown() override {
    state.metadataResults = nullptr;
    StartedHatcher::TearDown();
  }

  // The metadata server answers the next query with the repository.
  void answerWith(const Repository& repo) {
    std::u16string key = u"repo:" + std::u16string(1, char16_t(u'0' + reader.repositories.size()));
    reader.repositories[key] = repo;
    metadata.reply({HQ_OK, 0, key});
  }
  Status refresh(const std::u16string& name, uint8_t shutdown = 0, CallCtx* ctx = nullptr) {
    CallCtx* call = ctx ? ctx : &context;
    RuxString* text = nullptr;
    EXPECT_EQ(call->ctxOps->newString(call, 1, uint32_t(name.size()), &text), HQ_OK);
    std::copy(name.begin(), name.end(), text->text());
    Status status = shtcRefreshApplicationServer(&component, call, text, shutdown);
    call->ctxOps->freeString(call, 1, text);
    return status;
  }

  // The definition of that id in the configuration, or null.
  ServerDef* definition(const std::u16string& id) {
    for (int32_t l = 0; state.config && l < state.config->logicalServerCount; ++l) {
      LogicalServerDef* logical = state.config->logicalServers[l];
      for (int32_t s = 0; s < logical->serverCount; ++s)
        if (std::u16string(logical->servers[s]->id, logical->servers[s]->idLength) == id)
          return logical->servers[s];
    }
    return nullptr;
  }
  // A launched server of the definition whose process started and that registered; its
  // reference's calls are kept in refs.back().
  ChildRec* launched(ServerDef* def) {
    ScriptedServerRef* ref = &refs.emplace_back();
    ChildRec* child = nullptr;
    uint8_t key[16] = {};
    EXPECT_EQ(shtcChildCreate(def->launchService, u"alice", nullptr, nullptr, key, SHTC_CHILD_IN_TABLE, &child),
              HQ_OK);
    state.launchedServers->hqMapUnhold(child->tableNode);
    child->tableNode = nullptr;
    processes_.push_back(std::make_unique<FakeProcess>(child->childId));
    child->process = processes_.back().get();
    child->releaseProcess = nullptr;
    child->serverRef = ref;
    child->registered = 1;
    return child;
  }

  // Records of that message id at that level.
  int logged(uint32_t msgId, uint32_t level) const {
    std::string id = std::to_string(msgId) + ": ";
    std::u16string prefix(id.begin(), id.end());
    int count = 0;
    for (const LogRecord& record : logger.records) count += record.level == level && record.text.starts_with(prefix);
    return count;
  }
  // A record of that text (a catalogue message's with its id; msgId 0: a plain text line).
  bool loggedText(uint32_t msgId, const std::u16string& text, uint32_t level) const {
    std::string id = msgId ? std::to_string(msgId) + ": " : "";
    std::u16string whole = std::u16string(id.begin(), id.end()) + text;
    for (const LogRecord& record : logger.records)
      if (record.level == level && record.text == whole) return true;
    return false;
  }

  std::vector<uint16_t> ports;
  Repository initial;
  RecordingMetadata metadata;
  RecordingMetadataContexts contexts{metadata, u"Repo"};
  ScriptedReader reader;
  RecordingLogger logger{LOG_ALL, idAndCatalogueText};
  RecordingAdmin admin;
  RuxServerServices services;
  std::deque<ScriptedServerRef> refs;  // outlive the launched-server table

 private:
  std::vector<std::unique_ptr<FakeProcess>> processes_;
};

}  // namespace hq::testing
