// A HatcherState and HatcherConfig on a real kernel for the launching code: the launched-server
// table, the configuration lock, the queue and worker extensions, a server definition with its
// logical server, and doubles of the launch extension, the client and the load-balancing record.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/launch_request.h"
#include "hatcher/launch/launch_service.h"
#include "hq/hqels.h"
#include "hq/hqequ.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_value.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_sink.h"
#include "runtime/testsupport/server_runtime_stub.h"

namespace hq::testing {

// A counting pool several threads may use (the ended-child worker frees its items).
class LockedPool final : public MemPool {
 public:
  // Left empty because the counting pool is a member: it goes away with this object, and live()
  // can still be asked after a destroy call.
  void hqPoolDestroy() override {}
  void* hqPoolAlloc(uint64_t size, uint32_t flags) override {
    // One mutex serves allocation, free, realloc and live(), so a count is not read in the middle
    // of another thread's change.
    std::lock_guard lock(mutex_);
    return pool_.hqPoolAlloc(size, flags);
  }
  void hqPoolFree(void* block) override {
    std::lock_guard lock(mutex_);
    pool_.hqPoolFree(block);
  }
  void* hqPoolRealloc(void* block, uint64_t size, uint32_t flags) override {
    std::lock_guard lock(mutex_);
    return pool_.hqPoolRealloc(block, size, flags);
  }
  size_t live() {
    std::lock_guard lock(mutex_);
    return pool_.live();
  }

 private:
  std::mutex mutex_;
  CountingPool pool_;
};

// Catalogue messages recorded as "#<id>", so tests tell them apart whatever their text.
inline std::u16string messageId(uint32_t msgId, va_list) {
  // The argument list is ignored, which lets logged() pass an empty one. Decimal digits are ASCII,
  // so widening them one char at a time is exact: id 1234 becomes u"#1234".
  std::string id = std::to_string(msgId);
  return u"#" + std::u16string(id.begin(), id.end());
}

// A server that accepts work (state 2).
class FakeRuntime final : public ServerRuntimeStub {
 public:
  FakeRuntime() { state = 2; }
};

// Every call of the load-balancing record, in order, as a word.
class RecordingLb final : public LbServerEntries {
 public:
  // Answers without adding a word to `calls`, as do the other overrides here that don't go through
  // note().
  Status lbServerRedirectClient(StatusSink*, const char16_t*, uint32_t, LbClientWait*, LbRedirectAnswer*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status lbServerAddProcess(StatusSink*, const uint8_t*) override { return note("add"); }
  Status lbServerClientDisconnect(StatusSink*, const uint8_t* key) override {
    // Copies 16 bytes, so a non-null key must be at least that long. A null key leaves the
    // previous one in place but is still noted as a disconnect.
    if (key) std::memcpy(disconnected, key, sizeof disconnected);
    return note("disconnect");
  }
  Status lbServerAddClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override { return HQ_OK; }
  Status lbServerRemoveClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override { return HQ_OK; }
  Status lbServerReportData(StatusSink*, const uint8_t*, const TypedValue* value) override {
    // A double is kept as the launch time. Any other kind is noted as "resource" and its value is
    // dropped. The initial -1 of launchTime lets a test see that no time was reported.
    if (value->kind == HQ_TV_DOUBLE) launchTime = value->value.f64;
    return note(value->kind == HQ_TV_DOUBLE ? "time" : "resource");
  }
  Status lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) override { return HQ_OK; }
  Status lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) override { return HQ_OK; }
  Status lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status) override { return note("end"); }
  // Returns HQ_OK so that an override can record its word and answer in one statement.
  Status note(const char* call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    return HQ_OK;
  }
  // Guards `calls` alone; `launchTime` and `disconnected` are written before note() takes it.
  std::mutex mutex;
  std::vector<std::string> calls;
  double launchTime = -1;
  uint8_t disconnected[16] = {};  // the key of the last disconnect
};

// Answers the launching code from public fields that a test changes before the launch, and keeps
// the target of the last redirect for the test to check. By default the user is "alice", the other
// texts are empty and redirects are accepted.
class FakeClient final : public LaunchClient {
 public:
  uint32_t clientNumber() const override { return 7; }
  const char16_t* user(uint32_t* length) const override { return counted(userText, length); }
  const char16_t* secondIdentity(uint32_t* length) const override { return counted(second, length); }
  SecurityCredential* credential() const override { return clientCredential; }
  const char16_t* locale(uint32_t* length) const override { return counted(localeText, length); }
  int32_t localeIndex() const override { return 0; }
  const char16_t* resource(uint32_t* length) const override { return counted(resourceText, length); }
  const char16_t* applicationName(uint32_t* length) const override { return counted(application, length); }
  bool skipLbProcess() const override { return false; }
  const char16_t* peerText() const override { return u"127.0.0.1"; }
  bool redirectable() const override { return followsRedirect; }
  // Just a number from a field; this class neither opens nor closes a descriptor.
  int childSocket() override { return socket; }
  uint32_t connectionId() const override { return connection; }
  BridgeConversation* conversation() const override { return bridge; }
  uint64_t deadline() const override { return deadlineMs; }
  Status redirect(const char16_t*, uint32_t, const char16_t* host, uint32_t hostLength, uint32_t port,
                  const char16_t*, const char16_t*) override {
    // Built from pointer and length, so the host needs no NUL and the test keeps its own copy
    // after the call.
    redirectedTo = std::u16string(host, hostLength);
    redirectedPort = port;
    return HQ_OK;
  }
  // An empty field is reported as a null pointer with length 0, so a test expresses "not given" by
  // leaving the text empty; u"alice" gives 5 and a pointer into the field. That pointer holds
  // until the field is changed. `length` must not be null.
  static const char16_t* counted(const std::u16string& text, uint32_t* length) {
    *length = static_cast<uint32_t>(text.size());
    return text.empty() ? nullptr : text.c_str();
  }
  std::u16string userText = u"alice";
  std::u16string second;
  std::u16string localeText;
  std::u16string resourceText;
  std::u16string application;
  int socket = 9;
  bool followsRedirect = true;
  uint32_t connection = 0;
  BridgeConversation* bridge = nullptr;
  uint64_t deadlineMs = 0;
  SecurityCredential* clientCredential = nullptr;
  std::u16string redirectedTo;
  uint32_t redirectedPort = 0;
};

// A started process of the fake launch extension.
class FakeProcess final : public ElsProcess {
 public:
  explicit FakeProcess(uint64_t id) : childId_(id) {}
  // Sets a flag and frees nothing: FakeEls::processes owns the object, so a test can still inspect
  // it after the launching code has let go.
  void release() override { released = true; }
  const char16_t* identifierText(uint32_t* length) override {
    *length = 4;
    return u"4242";
  }
  pid_t pid() override { return 4242; }
  uint64_t childId() override { return childId_; }
  Status terminate(StatusSink*, uint32_t) override {
    ++terminated;
    return HQ_OK;
  }
  Status exitStatus(uint64_t* status) override {
    *status = exit;
    return HQ_OK;
  }
  const char16_t* accountName(uint32_t* length) override {
    // The length is optional here, unlike in identifierText(). The 7 counts the units of "account"
    // and must change with it.
    if (length) *length = 7;
    return u"account";
  }
  // Atomic, like `terminated`, because the worker thread may make the call while the test thread
  // reads the result.
  std::atomic<bool> released{false};
  std::atomic<int> terminated{0};
  // Not atomic: set it before another thread can ask for the exit status.
  uint64_t exit = 0;

 private:
  uint64_t childId_;
};

// Starts nothing: keeps what it was asked, and fails or runs a hook on command.
class FakeEls final : public HqEls {
 public:
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  // Copies the request into the fields first, then decides the outcome, so a test can check what
  // was asked even when the start fails. The lists are cleared on entry and therefore describe the
  // latest request alone.
  Status start(const ProcessStartRequest* request, uint32_t, StatusSink*, ElsProcess** out) override {
    command = request->command;
    launchFlags = request->launchFlags;
    options.clear();
    for (uint32_t i = 0; i < request->optionCount; ++i) options.push_back(pair(request->options[i]));
    environment.clear();
    for (uint32_t i = 0; i < request->environmentCount; ++i)
      environment.push_back(pair(request->environment[i]));
    extra.clear();
    // The value is written as one character counted from '0', so a value of 1 gives "NAME=1".
    // Values above 9 would not come out as digits.
    for (uint64_t i = 0; i < request->extraCount; ++i)
      extra.push_back(std::u16string(request->extraEnvironment[i].name,
                                     request->extraEnvironment[i].nameLength) +
                      u"=" + std::u16string(1, char16_t(u'0' + request->extraEnvironment[i].value)));
    // Returns before a process is made and before `*out` is written, so a failed start adds
    // nothing to `processes`.
    if (failWith) return failWith;
    // Held by unique_ptr so that the address handed out stays the same when the vector grows.
    processes.push_back(std::make_unique<FakeProcess>(request->childId));
    *out = processes.back().get();
    // Runs on the caller's thread before start() returns, with the process already stored and
    // `*out` set. A test can use it to act as a child that does something while its launch is
    // still under way.
    if (onStart) onStart(request->childId);
    return HQ_OK;
  }
  Status terminateById(ElsProcess*, uint64_t, StatusSink*) override {
    ++terminatedById;
    return HQ_OK;
  }
  // A null value gives the bare name, while an empty non-null value gives "name=", so the two
  // cases stay distinguishable in a test.
  static std::u16string pair(const ElsPair& p) {
    std::u16string text(p.name, p.nameLength);
    if (p.value) text.append(u"=").append(p.value, p.valueLength);
    return text;
  }
  Status failWith = HQ_OK;
  std::function<void(uint64_t)> onStart;
  std::u16string command;
  uint32_t launchFlags = 0;
  std::vector<std::u16string> options, environment, extra;
  std::vector<std::unique_ptr<FakeProcess>> processes;
  std::atomic<int> terminatedById{0};
};

// Wires the doubles into one HatcherState and HatcherConfig for each test. The worker is left out
// of SetUp(): a test that needs ended children handled calls startWorker(), and drain() before it
// checks the results. TearDown() drains again, takes things down in dependency order and then
// checks the state's pool for leaks.
class LaunchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(kernelConfig);
    ASSERT_NE(kernel_, nullptr);
    // The global is pointed at this test's kernel and cleared again in TearDown(), so it does not
    // dangle between tests.
    hqKernel = kernel_.get();
    state.kernel = kernel_.get();
    state.pool = &statePool;
    state.sink = &sink;
    state.logger = &logger;
    state.serverRuntime = &runtime;
    state.callbackPort = 8581;
    state.launchExtension = &els;
    // Publishes the address of `state`, not a copy. The entry must be removed before the fixture
    // dies, which TearDown() does.
    ASSERT_EQ(kernel_->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 0, HQ_NV_POINTER,
                                       &state, sizeof(void*), 0, 0),
              HQ_OK);
    MapAttrs attrs{};
    state.launchedServers = kernel_->hqMapCreate(&attrs, &sink, "launched");
    // Set while the table is still empty, so no entry can be in it without its destroy routine.
    state.launchedServers->hqMapSetEntryDestroy(shtcChildTableDestroy, nullptr);
    LockAttrs lockAttrs{};
    state.configLock = kernel_->hqLockCreate(&lockAttrs, &sink, nullptr);
    config.pool = &configPool;
    config.hatcher = &state;
    config.queueExtension = static_cast<HqEqu*>(kernel_->hqExtLoad(u"hqequ", 5, &sink));
    ASSERT_NE(config.queueExtension, nullptr);
    state.config = &config;
    state.generation.store(1);
    // The fields are non-const pointers but the texts are literals, so code under test must
    // neither write to them nor free them.
    logical.name = const_cast<char16_t*>(u"Logical");
    def.config = &config;
    def.pool = &configPool;
    def.id = const_cast<char16_t*>(u"A5X");
    // The lengths are counted by hand: 3 for "A5X", 9 for "Workspace", 15 for "bin/hqserver -x".
    // Change a text and its length together.
    def.idLength = 3;
    def.name = const_cast<char16_t*>(u"Workspace");
    def.nameLength = 9;
    def.logicalServer = &logical;
    command.command = const_cast<char16_t*>(u"bin/hqserver -x");
    command.commandLength = 15;
    def.commands = &command;
  }
  void TearDown() override {
    // Comes first because the worker runs with `state` as its context and must be finished before
    // the table, the lock and the extensions are released.
    drain();
    if (state.launchedServers) state.launchedServers->release();
    // The pools are released before the extension that created them.
    for (WorkerPool* pool : retired) pool->release();
    if (state.workerExtension) state.workerExtension->release();
    state.configLock->release();
    config.queueExtension->release();
    kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
    // Checked after the worker has stopped and the table is released, since memory held by either
    // would still count as live. `configPool` is not checked here.
    EXPECT_EQ(statePool.live(), 0u) << "a launch left memory of the hatcher's pool behind";
    hqKernel = nullptr;
  }
  void startWorker() {
    // The extension is loaded once and kept, so a test may call startWorker() again after drain()
    // and get a new queue.
    if (!state.workerExtension)
      state.workerExtension = static_cast<WorkerPoolService*>(kernel_->hqExtLoad(u"hqepdl", 6, &sink));
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_NE(state.workerExtension, nullptr);
    WorkerPoolAttrs attrs;
    // With one thread, no two ended children are handled at the same time.
    attrs.threadCount = 1;
    attrs.routine = shtcChildEndedWorker;
    attrs.context = &state;
    state.workQueue = state.workerExtension->createPool(&attrs, &sink, "ended");
    ASSERT_NE(state.workQueue, nullptr);
  }
  // Drains the worker: every end posted so far has been handled. The queue object is released at
  // the end, after the launch extension whose threads may still be posting to it.
  void drain() {
    // Covers tests that never started a worker and the second call from TearDown() after a test
    // has drained by itself.
    if (!state.workQueue) return;
    state.workQueue->shutdown(0, 0, 0);
    retired.push_back(state.workQueue);
    state.workQueue = nullptr;
  }
  // Builds the "#<id>" text the logger recorded through messageId() and wants both text and level
  // to match exactly. The records are read without a lock, so call drain() first if a worker was
  // running.
  bool logged(uint32_t msgId, uint32_t level) const {
    va_list none{};
    std::u16string text = messageId(msgId, none);
    for (const LogRecord& record : logger.records)
      if (record.level == level && record.text == text) return true;
    return false;
  }
  // Matches `part` anywhere in the record's text; an empty `part` matches any record of that
  // level.
  bool loggedText(const std::u16string& part, uint32_t level) const {
    for (const LogRecord& record : logger.records)
      if (record.level == level && record.text.find(part) != std::u16string::npos) return true;
    return false;
  }
  uint32_t tableCount() const { return state.launchedServers->count(); }
  std::vector<WorkerPool*> retired;

  KernelConfig kernelConfig;
  // Declared before the pools, the doubles and `state`, and so destroyed after them.
  KernelHandle kernel_;
  LockedPool statePool;
  CountingPool configPool;
  RecordingSink sink;
  RecordingLogger logger{LOG_ALL, messageId};
  FakeRuntime runtime;
  FakeEls els;
  // Value-initialised: drain(), startWorker() and TearDown() tell by null pointers what a test has
  // not set up.
  HatcherState state{};
  HatcherConfig config{};
  LogicalServerDef logical{};
  ServerDef def{};
  ServerCommand command{};
};

}  // namespace hq::testing
