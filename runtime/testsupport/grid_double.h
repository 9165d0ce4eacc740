// The grid extension played by a test: every call is recorded with the texts it was given (a job's
// description is copied whole, its environment pairs included), each operation answers the status
// the test scripts, the grid information and the user map answer what the test set, and a job's
// callback comes when the test chooses: never, at once from a thread of the double right after the
// submit (racing the start, possibly before it read its start event), or from the test itself.
//
// Host queries answer what the test scripted, one answer per call in order, and a host session is
// null (no grid reachable) when the test says so. A test may run its own code inside each host
// call, on the caller's thread, to look at or change what the caller left while the grid answers.
//
// What the double hands out lives on the heap until its free entry, so a caller that uses a record
// after freeing it, or frees it twice, is caught by the sanitizers; outstanding() counts what was
// never given back.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hq/hqegrid.h"
#include "runtime/frame/shims.h"

namespace hq::testing {

class GridDouble final : public GridExtension {
 public:
  enum Op : int {
    kInfoQuery,
    kUserMap,
    kSessionOpen,
    kSubmit,
    kIdText,
    kJobEnd,
    kJobStatus,
    kHostSessionOpen,
    kHostsQuery,
    kOpCount,
  };
  // How the callbacks of a submitted job come.
  enum class Delivery {
    kNever,      // only when the test calls deliver()
    kRunAtOnce,  // event 0 on the double's thread as soon as the submit returns
    kEndAtOnce,  // event 1 on the double's thread as soon as the submit returns: it never ran
  };
  // One call, in order; the texts it named.
  struct Call {
    explicit Call(Op o, std::u16string server = {}, std::u16string id = {}, std::u16string name = {})
        : op(o), appServer(std::move(server)), identity(std::move(id)), user(std::move(name)) {}
    Op op;
    std::u16string appServer;
    std::u16string identity;
    std::u16string user;
    uint32_t childId = 0;
    // A host query's candidates and resource (resourceGiven: the resource pointer was not null),
    // and the options of the session it was asked on.
    std::u16string hosts, resource, options;
    bool resourceGiven = false;
  };
  struct Session {
    std::u16string kind, partition, account;
    uint32_t timeOutSeconds = 0;
    SecurityCredential* credential = nullptr;
    std::u16string options;  // host sessions: the options text
    uint32_t timeOutMilliseconds = 0;
    bool forHosts = false;  // opened by gridHostSessionOpen
  };
  // One scripted host query answer: the status, and the host text when it is 0.
  struct HostAnswer {
    std::u16string hosts;
    Status status = HQ_OK;
  };
  // A submitted job: its description as it was handed over, and what became of it.
  struct Job {
    uint32_t childId = 0;
    std::u16string idText;
    std::u16string jobName, command, arguments, hostList;
    bool argumentsGiven = false;  // the argument pointer was not null
    uint32_t jobKind = 0;
    SecurityCredential* credential = nullptr;
    std::vector<std::pair<std::u16string, std::u16string>> environment;
    Session session;  // what the session it was submitted on was opened with
    bool sessionGiven = false;
    GridJobCallbackFn callback = nullptr;
    uint32_t state = HQ_GRID_JOB_PENDING;
    std::u16string node;
    bool ended = false;  // gridJobEnd was called for it
  };

  GridDouble() : thread_([this] { deliverQueued(); }) {}
  ~GridDouble() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Scripted answers, read at each call.
  Status answers[kOpCount] = {};
  std::u16string kind = u"Slurm";
  std::u16string options;  // the grid options text; empty: none
  std::u16string partition = u"hqtest";
  std::u16string account;
  uint32_t timeOutSeconds = 30;
  Status userMapAnswer = HQ_OK;
  std::u16string mappedUser = u"griduser";
  Delivery delivery = Delivery::kNever;
  std::u16string runHost = u"node1";  // the host of event 0 delivered by the double's thread
  int32_t exitStatus = 0;             // gridJobStatus's exit status of an ended job
  uint32_t stateAnswer = 0;           // gridJobStatus's state; 0: the job's own
  bool noHostSession = false;         // gridHostSessionOpen: a null session and 0 (no grid answers)
  // Run first in gridHostSessionOpen and gridHostsQuery (set before the calls begin).
  std::function<void(Op)> duringHostCall;

  // Host query answers, taken one per call in the order given; when none is left, the query
  // answers hostsAnswer.
  void scriptHosts(std::initializer_list<HostAnswer> answers) {
    std::lock_guard lock(mutex_);
    hostScript_.insert(hostScript_.end(), answers);
  }
  std::u16string hostsAnswer;

  // Delivers event (0 running on host, 1 ended) for the job of childId on the caller's thread;
  // false when no such job was submitted.
  bool deliver(uint32_t childId, uint32_t event, const std::u16string& host = u"node1") {
    GridJobCallbackFn callback = nullptr;
    {
      std::lock_guard lock(mutex_);
      Job* job = jobOf(childId);
      if (!job) return false;
      settle(job, event, host);
      callback = job->callback;
    }
    if (callback) call(callback, childId, event, host);
    return true;
  }
  // Waits until the double's thread delivered everything queued so far.
  void drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !delivering_; });
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t count(Op op) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const Call& c : calls_) n += c.op == op;
    return n;
  }
  std::vector<Session> sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<Session> out;
    for (const auto& s : sessionLog_) out.push_back(*s);
    return out;
  }
  std::vector<Job> jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<Job> out;
    for (const auto& j : jobs_) out.push_back(*j);
    return out;
  }
  bool job(uint32_t childId, Job* out) const {
    std::lock_guard lock(mutex_);
    for (const auto& j : jobs_)
      if (j->childId == childId) return *out = *j, true;
    return false;
  }
  // The calls of one operation, in order.
  std::vector<Call> calls(Op op) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.op == op) out.push_back(c);
    return out;
  }
  // Records handed out and not given back: grid information, user maps, sessions (host sessions
  // among them), job handles, job statuses and host texts.
  int outstanding() const {
    return liveInfo_ + liveMaps_ + liveSessions_ + liveHandles_ + liveStatuses_ + liveHostTexts_;
  }
  int liveSessions() const { return liveSessions_; }
  int liveHostTexts() const { return liveHostTexts_; }
  int liveHandles() const { return liveHandles_; }

  Status getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) override {
    *version = 7;
    *release = *modification = 1;
    return HQ_OK;
  }
  Status getApiVersion(uint64_t* v, uint64_t* r, uint64_t* m) override { return getVersion(v, r, m); }
  void destroy() override {}

  Status gridInfoQuery(const char16_t* appServer, uint64_t appServerLength, const char16_t* identity,
                       uint64_t identityLength, uint32_t, GridInfo* info, StatusSink* sink) override {
    Call call{kInfoQuery, text(appServer, appServerLength), text(identity, identityLength)};
    if (Status status = record(call, sink)) return status;
    if (!info || info->size != sizeof(GridInfo)) return HQ_E_INVALID_ARG;
    auto* held = new InfoTexts{kind, partition, account, options};
    info->kind = held->kind.c_str();
    info->kindLength = held->kind.size();
    info->partition = counted(held->partition, &info->partitionLength);
    info->account = counted(held->account, &info->accountLength);
    info->options = counted(held->options, &info->optionsLength);
    info->timeOutSeconds = timeOutSeconds;
    info->extension = held;
    ++liveInfo_;
    return HQ_OK;
  }
  Status gridInfoFree(GridInfo* info, uint32_t) override {
    delete static_cast<InfoTexts*>(info->extension);
    *info = GridInfo{};
    --liveInfo_;
    return HQ_OK;
  }
  Status gridUserMap(uint32_t, const char16_t* appServer, uint64_t appServerLength,
                     const char16_t* user, uint32_t userLength, const char16_t* identity,
                     uint64_t identityLength, uint32_t, GridUserMapping** mapping,
                     GridUserMapResult* result, StatusSink* sink) override {
    Call call{kUserMap, text(appServer, appServerLength), text(identity, identityLength),
              text(user, userLength)};
    if (Status status = record(call, sink)) return status;
    if (userMapAnswer) return post(sink, userMapAnswer);
    auto* held = new std::u16string(mappedUser);
    *mapping = reinterpret_cast<GridUserMapping*>(held);
    result->mappedUser = held->c_str();
    ++liveMaps_;
    return HQ_OK;
  }
  Status gridUserMapFree(GridUserMapping* mapping) override {
    delete reinterpret_cast<std::u16string*>(mapping);
    --liveMaps_;
    return HQ_OK;
  }
  Status gridHostSessionOpen(const GridSessionRequest* request, GridSession** session,
                             StatusSink* sink) override {
    *session = nullptr;
    if (duringHostCall) duringHostCall(kHostSessionOpen);
    Call call{kHostSessionOpen};
    call.options = text(request->options, request->optionsLength);
    if (Status status = record(call, sink)) return status;
    if (noHostSession) return HQ_OK;
    auto* held = new Session{text(request->kind, request->kindLength),
                             text(request->partition, request->partitionLength),
                             text(request->account, request->accountLength),
                             request->timeOutSeconds, request->credential, call.options,
                             request->timeOutMilliseconds, true};
    {
      std::lock_guard lock(mutex_);
      sessionLog_.push_back(std::make_unique<Session>(*held));
    }
    *session = reinterpret_cast<GridSession*>(held);
    ++liveSessions_;
    return HQ_OK;
  }
  Status gridHostsQuery(GridSession* session, const GridHostRequest* request, char16_t** hosts,
                        uint64_t* length, StatusSink* sink) override {
    *hosts = nullptr;
    *length = 0;
    if (duringHostCall) duringHostCall(kHostsQuery);
    Call call{kHostsQuery};
    call.hosts = text(request->hosts, request->hostsLength);
    call.resource = text(request->resource, request->resourceLength);
    call.resourceGiven = request->resource != nullptr;
    if (session) call.options = reinterpret_cast<Session*>(session)->options;
    if (Status status = record(call, sink)) return status;
    HostAnswer answer{hostsAnswer};
    {
      std::lock_guard lock(mutex_);
      if (!hostScript_.empty()) {
        answer = hostScript_.front();
        hostScript_.pop_front();
      }
    }
    if (answer.status) return post(sink, answer.status);
    // Never null, even when empty, so that a caller freeing it is counted.
    auto* held = new char16_t[answer.hosts.size() + 1];
    std::copy(answer.hosts.begin(), answer.hosts.end(), held);
    held[answer.hosts.size()] = 0;
    *hosts = held;
    *length = answer.hosts.size();
    ++liveHostTexts_;
    return HQ_OK;
  }
  Status gridHostsFree(GridSession*, char16_t* hosts, uint64_t, StatusSink*) override {
    if (!hosts) return HQ_OK;
    delete[] hosts;
    --liveHostTexts_;
    return HQ_OK;
  }
  Status gridSessionOpen(const GridSessionRequest* request, GridSession** session,
                         StatusSink* sink) override {
    if (Status status = record(Call{kSessionOpen}, sink)) return status;
    auto* held = new Session{text(request->kind, request->kindLength),
                             text(request->partition, request->partitionLength),
                             text(request->account, request->accountLength),
                             request->timeOutSeconds, request->credential,
                             text(request->options, request->optionsLength),
                             request->timeOutMilliseconds, false};
    {
      std::lock_guard lock(mutex_);
      sessionLog_.push_back(std::make_unique<Session>(*held));
    }
    *session = reinterpret_cast<GridSession*>(held);
    ++liveSessions_;
    return HQ_OK;
  }
  Status gridSessionClose(GridSession* session, uint32_t) override {
    delete reinterpret_cast<Session*>(session);
    --liveSessions_;
    return HQ_OK;
  }
  Status gridJobSubmit(GridSession* session, const GridJobDesc* desc, GridJobCallbackFn callback,
                       uint32_t childId, GridJob** out, StatusSink* sink) override {
    Call call{kSubmit};
    call.childId = childId;
    if (Status status = record(call, sink)) return status;
    auto job = std::make_unique<Job>(copy(*desc));
    job->childId = childId;
    job->callback = callback;
    if ((job->sessionGiven = session != nullptr)) job->session = *reinterpret_cast<Session*>(session);
    auto* handle = new Handle{job.get()};
    {
      std::lock_guard lock(mutex_);
      job->idText = u"job" + number(jobs_.size() + 1);
      jobs_.push_back(std::move(job));
    }
    ++liveHandles_;
    *out = reinterpret_cast<GridJob*>(handle);
    if (delivery != Delivery::kNever) queue(childId, delivery == Delivery::kRunAtOnce ? 0u : 1u);
    return HQ_OK;
  }
  Status gridJobIdText(GridJob* job, char16_t* buffer, uint64_t* length, StatusSink* sink) override {
    if (Status status = record(Call{kIdText}, sink)) return status;
    std::u16string id;
    {
      std::lock_guard lock(mutex_);
      id = reinterpret_cast<Handle*>(job)->job->idText;
    }
    if (!buffer || *length < id.size()) {
      *length = id.size();
      return HQ_E_BUFFER_TOO_SMALL;
    }
    id.copy(buffer, id.size());
    *length = id.size();
    return HQ_OK;
  }
  Status gridJobEnd(GridJob* job, StatusSink* sink) override {
    if (Status status = record(Call{kJobEnd}, sink)) return status;
    if (!job) return HQ_OK;
    auto* handle = reinterpret_cast<Handle*>(job);
    {
      std::lock_guard lock(mutex_);
      handle->job->ended = true;
      handle->job->state = HQ_GRID_JOB_ENDED;
    }
    delete handle;
    --liveHandles_;
    return HQ_OK;
  }
  Status gridJobStatus(GridSession*, const char16_t* jobId, uint64_t jobIdLength,
                       GridJobStatus* status, StatusSink* sink) override {
    if (Status answer = record(Call{kJobStatus}, sink)) return answer;
    std::lock_guard lock(mutex_);
    const Job* found = nullptr;
    for (const auto& j : jobs_)
      if (j->idText == text(jobId, jobIdLength)) found = j.get();
    if (!found) return post(sink, HQ_E_INVALID_ARG);
    status->state = stateAnswer ? stateAnswer : found->state;
    status->exitStatus = status->state == HQ_GRID_JOB_ENDED ? exitStatus : 0;
    auto* node = new std::u16string(found->node);
    status->node = counted(*node, &status->nodeLength);
    status->extension = node;
    ++liveStatuses_;
    return HQ_OK;
  }
  Status gridJobStatusFree(GridJobStatus* status, StatusSink*) override {
    delete static_cast<std::u16string*>(status->extension);
    status->extension = nullptr;
    status->node = nullptr;
    --liveStatuses_;
    return HQ_OK;
  }

 private:
  struct InfoTexts {
    std::u16string kind, partition, account, options;
  };
  struct Handle {
    Job* job;
  };
  struct Queued {
    uint32_t childId;
    uint32_t event;
  };

  static std::u16string text(const char16_t* p, uint64_t length) {
    return p ? std::u16string(p, length) : std::u16string();
  }
  static const char16_t* counted(const std::u16string& s, uint64_t* length) {
    *length = s.size();
    return s.empty() ? nullptr : s.c_str();
  }
  static std::u16string number(size_t n) {
    std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
  }
  static Job copy(const GridJobDesc& desc) {
    Job job;
    job.jobName = text(desc.jobName, desc.jobNameLength);
    job.command = text(desc.command, desc.commandLength);
    job.arguments = text(desc.arguments, desc.argumentsLength);
    job.argumentsGiven = desc.arguments != nullptr;
    job.jobKind = desc.jobKind;
    job.hostList = text(desc.hostList, desc.hostListLength);
    job.credential = desc.credential;
    for (uint64_t i = 0; i < desc.environmentCount; ++i) {
      const GridEnvPair& pair = desc.environment[i];
      job.environment.emplace_back(text(pair.name, pair.nameLength), text(pair.value, pair.valueLength));
    }
    return job;
  }
  static Status post(StatusSink* sink, Status status) {
    if (sink) hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return status;
  }
  static void call(GridJobCallbackFn callback, uint32_t childId, uint32_t event,
                   const std::u16string& host) {
    GridJobEvent detail{childId, event == HQ_GRID_EVENT_RUNNING ? host.c_str() : nullptr,
                        event == HQ_GRID_EVENT_RUNNING ? host.size() : 0};
    callback(event, &detail);
  }
  // Records the call; the scripted answer of its operation, posted, or 0.
  Status record(const Call& call, StatusSink* sink) {
    Status answer;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      answer = answers[call.op];
    }
    return answer ? post(sink, answer) : HQ_OK;
  }
  Job* jobOf(uint32_t childId) {
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it)
      if ((*it)->childId == childId) return it->get();
    return nullptr;
  }
  void settle(Job* job, uint32_t event, const std::u16string& host) {
    if (event == HQ_GRID_EVENT_RUNNING) {
      job->state = HQ_GRID_JOB_RUNNING;
      job->node = host;
    } else if (event == HQ_GRID_EVENT_ENDED) {
      job->state = HQ_GRID_JOB_ENDED;
    }
  }
  void queue(uint32_t childId, uint32_t event) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({childId, event});
    }
    wake_.notify_all();
  }
  void deliverQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Queued next = queue_.front();
      queue_.pop_front();
      delivering_ = true;
      Job* job = jobOf(next.childId);
      settle(job, next.event, runHost);
      GridJobCallbackFn callback = job->callback;
      std::u16string host = runHost;
      lock.unlock();
      if (callback) call(callback, next.childId, next.event, host);
      lock.lock();
      delivering_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::unique_ptr<Session>> sessionLog_;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::atomic<int> liveInfo_{0}, liveMaps_{0}, liveSessions_{0}, liveHandles_{0}, liveStatuses_{0},
      liveHostTexts_{0};
  std::deque<HostAnswer> hostScript_;
  std::deque<Queued> queue_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::condition_variable wake_, idle_;
  std::thread thread_;
};

}  // namespace hq::testing
