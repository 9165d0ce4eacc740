// A Server Hatcher state and configuration on a real kernel for the build: definitions read from
// LDIF text, a listener service whose listeners are recorded instead of bound, and recording
// logger and sink whose records carry message ids.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hatcher/config/build/config_build.h"
#include "hatcher/config/build/operator_password.h"
#include "hatcher/config/build/queue_def.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/ldif/tests/ldif_test_support.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hq/hqruxsam.h"
#include "runtime/testsupport/listener_stub.h"
#include "runtime/testsupport/recording_sink.h"

namespace hq::testing {

// One listener made by FakeListenerService.
struct ListenerRecord {
  uint16_t port = 0;
  std::vector<uint8_t> protocols;
  // Set when the listener goes away; the record itself stays, so a test can still look at it.
  bool destroyed = false;
};

// Hands out listeners that open no socket and notes each one in records. A test steers it through
// busyPorts, release and releaseStatus. A listener writes to its record when destroyed, so records
// may be cleared only after the listeners are gone.
class FakeListenerService final : public ListenerStub {
 public:
  class FakeListener final : public Listener {
   public:
    explicit FakeListener(ListenerRecord* record) : record_(record) {}
    void destroy() override {
      // The mark has to come before the delete, which ends the life of record_ as a member.
      record_->destroyed = true;
      delete this;
    }
    Status start(uint32_t, uint32_t) override { return HQ_OK; }
    uint16_t boundPort() override { return record_->port; }

   private:
    // Borrowed from the service's records.
    ListenerRecord* record_;
  };

  Status getVersion(uint64_t* a, uint64_t* b, uint64_t* c) override {
    *a = 9, *b = 4, *c = 0;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* a, uint64_t* b, uint64_t* c) override { return getVersion(a, b, c); }
  Listener* createListener(const char16_t*, uint32_t, uint16_t port, uint32_t count, const uint8_t* protocols,
                           uint32_t, uint32_t* systemError) override {
    // Only the presence of the key counts, not the bool stored with it. A refused port leaves no
    // record.
    if (busyPorts.count(port)) {
      if (systemError) *systemError = HQ_SYSERR_ADDRESS_IN_USE;
      return nullptr;
    }
    // Each record has its own allocation, so the pointer given to the listener stays good when the
    // vector grows.
    auto& record = records.emplace_back(std::make_unique<ListenerRecord>());
    record->port = port;
    record->protocols.assign(protocols, protocols + count);
    return new FakeListener(record.get());
  }
  Status registerHandler(uint32_t, ProtocolBinding*) override { return HQ_OK; }
  Status listenerVersion(uint64_t* major, uint64_t* minor, uint64_t* third) override {
    *major = release[0], *minor = release[1], *third = release[2];
    // The numbers are written even when a test has set a failing status.
    return releaseStatus;
  }

  // Listeners of a port that are still open.
  int openOn(uint16_t port) const {
    int open = 0;
    // Adds 0 or 1 per record: two listeners made on a port and one of them destroyed give 1.
    for (const auto& record : records) open += record->port == port && !record->destroyed;
    return open;
  }

  std::vector<std::unique_ptr<ListenerRecord>> records;
  std::map<uint16_t, bool> busyPorts;
  uint64_t release[3] = {9, 4, 0};
  Status releaseStatus = HQ_OK;
};

// Builds the hatcher state and configuration as members, wired to the fakes, and takes them apart
// after each test. Tests load definitions with read or readFile, run the build, then look at
// ports, servers, log and sink through the helpers.
class BuildFixture : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    state.kernel = kernel_.get();
    state.pool = &statePool;
    state.sink = &sink;
    state.logger = &logger;
    state.listener = &listener;
    state.sourceKind = SHTC_SOURCE_LDIF;
    // Publishes the address of the state in the kernel under its well-known name. TearDown must
    // remove it before the state is rebuilt.
    ASSERT_EQ(kernel_->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 0, HQ_NV_POINTER, &state,
                                       sizeof(void*), 0, 0),
              HQ_OK);
    config.pool = &configPool;
    config.hatcher = &state;
    // The configuration is a member of the fixture, so it has no destroy routine and TearDown
    // takes its parts down one by one.
    config.destroy = nullptr;
    LockAttrs attrs;
    config.listenPortLock = kernel_->hqLockCreate(&attrs, &sink, nullptr);
    state.config = &config;
  }
  // Records go first, while the lock, the pools and the kernel still exist. The two loops end
  // because destroying the head record takes it off its list.
  void TearDown() override {
    while (config.queues) config.queues->destroy(config.queues);
    while (config.listenPorts) config.listenPorts->destroy(config.listenPorts);
    // Destroyed after the ports, since the servers on a port point at their logical server.
    for (int32_t i = 0; i < config.logicalServerCount; ++i) config.logicalServers[i]->destroy(config.logicalServers[i]);
    if (config.listenPortLock) config.listenPortLock->release();
    // The definitions were read into statePool and go back to it.
    hqTypedOptionSetFree(&statePool, defs.set);
    if (state.hatcherName) statePool.hqPoolFree(state.hatcherName);
    kernel_->hqNamedValueRemove(SHTC_DEFAULT_OPERATOR_PASSWORD, SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH);
    kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
    KernelFixture::TearDown();
    // A table test runs SetUp again for each of its cases.
    state.~HatcherState();
    // Rebuilt in place, so the address stays the same while every field returns to its default.
    new (&state) HatcherState{};
    config.~HatcherConfig();
    new (&config) HatcherConfig{};
    defs = LdifDefinitions{};
    logger.records.clear();
    sink.posts.clear();
    listener.records.clear();
    listener.busyPorts.clear();
    // The same values as the member's initialisers; change both together.
    listener.release[0] = 9, listener.release[1] = 4, listener.release[2] = 0;
    listener.releaseStatus = HQ_OK;
  }

  // Makes the text the configuration's definitions. A failed ASSERT leaves only this function, not
  // the calling test.
  void read(const std::string& text) {
    ASSERT_EQ(readLdif(text, &statePool, &logger, &defs), 0u);
    config.lbStart.definitions = defs.set;
    config.lbStart.definitionCount = defs.count;
    // Drops what the reading logged, so that later checks see only messages of the build.
    logger.records.clear();
  }
  void readFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(f) << path;
    std::string text;
    char buffer[4096];
    // Reads until a chunk comes back empty: 10000 bytes arrive as 4096, 4096 and 1808.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    read(text);
  }
  // Stored in the kernel, not in the state; TearDown removes it by name.
  void setDefaultPassword(const std::u16string& password) {
    ASSERT_EQ(kernel_->hqNamedValueSet(SHTC_DEFAULT_OPERATOR_PASSWORD, SHTC_DEFAULT_OPERATOR_PASSWORD_LENGTH, 1,
                                       HQ_NV_TEXT, password.c_str(), 0, 0, 0),
              HQ_OK);
  }

  ListenPort* port(uint16_t number) {
    for (ListenPort* each = config.listenPorts; each; each = each->next)
      if (each->port == number) return each;
    return nullptr;
  }
  // The definitions on a port, by name.
  std::vector<std::string> serversOn(uint16_t number) {
    // An unknown port and a port without definitions both give an empty list; otherwise the order
    // is that of the port's chain.
    std::vector<std::string> names;
    if (ListenPort* listenPort = port(number))
      for (ServerDef* def = listenPort->servers; def; def = def->next)
        names.push_back(narrow(std::u16string(def->name, def->nameLength)));
    return names;
  }
  // The name must match exactly, including case; null when the port or the name is not there.
  ServerDef* server(uint16_t number, const std::string& name) {
    ListenPort* listenPort = port(number);
    for (ServerDef* def = listenPort ? listenPort->servers : nullptr; def; def = def->next)
      if (narrow(std::u16string(def->name, def->nameLength)) == name) return def;
    return nullptr;
  }
  // Both the id and the level must agree, whereas loggedCount takes an id at any level.
  bool logged(uint32_t msgId, uint32_t level) const {
    for (const auto& [id, at] : loggedIds(logger))
      if (id == msgId && at == level) return true;
    return false;
  }
  int loggedCount(uint32_t msgId) const {
    int count = 0;
    for (const auto& entry : loggedIds(logger)) count += entry.first == msgId;
    return count;
  }
  // Looks at the status sink, which is separate from the log.
  bool posted(uint32_t msgId) const {
    for (const Post& post : sink.posts)
      if (post.msgId == msgId) return true;
    return false;
  }

  CountingPool statePool;
  CountingPool configPool;
  RecordingLogger logger{LOG_ALL, idAndText};
  RecordingSink sink;
  FakeListenerService listener;
  HatcherState state{};
  HatcherConfig config{};
  LdifDefinitions defs;
};

// Keeps a null text, shown as "(none)", apart from an empty one.
inline std::string text(const char16_t* value, uint64_t length) {
  return value ? narrow(std::u16string(value, length)) : std::string("(none)");
}

}  // namespace hq::testing
