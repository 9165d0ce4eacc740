// The load-balancing processor of a bench: the module hqbalancer loaded by name and started as the
// Server Hatcher starts it (load mode 1, the metaserver's query engine answering in this process)
// on the bench's clusters, every balanced instance already running, with a bound call context of
// its sessions; and each cluster's id and instance names as a GetRedirectInstance request names
// them. `problem` says why it could not start.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lb_processor.h"
#include "bench/support/in_process_contexts.h"
#include "bench/support/in_process_metadata.h"
#include "bench/support/lb_bench_clusters.h"
#include "hatcher/core/hatcher_state.h"
#include "platform/host/identity_service.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"
#include "services/metaserver/repository/meta_repository.h"

namespace hq::bench {

class LbBenchBalancer {
 public:
  LbBenchBalancer(const std::string& repository, const std::string& hatcher, const std::vector<LbBenchCluster>& clusters)
      : metadata_(repository_), contexts_(metadata_, utf16(repository)), definitions_(clusters) {
    KernelConfig config;
    config.rootLevel = LOG_WARN;
    kernel_ = createHostKernel(config);
    hqKernel = kernel_.get();
    identity_.emplace(kernel_.get());
    kernel_->setIdentityService(&*identity_);
    if (!meta::readRepository(lbBenchRepository(repository, hatcher, clusters), &repository_, &problem) &&
        problem.empty())
      problem = "the repository does not read";
    if (!problem.empty()) return;
    processor = static_cast<LbProcessor*>(kernel_->hqExtLoad(u"hqbalancer", 10, kernel_->statusSink()));
    if (!processor) {
      problem = "hqbalancer cannot be loaded";
      return;
    }
    processor->sessionFactory = &contexts_;
    callbacks_.launchOnPort = refuseLaunch;
    repositoryId_ = utf16(repository);
    hatcherId_ = utf16(hatcher);
    LbStartConfig start{};
    start.loadMode = LB_LOAD_BY_ID;
    start.repositoryId = repositoryId_.data();
    start.repositoryIdLength = repositoryId_.size();
    start.callbacks = &callbacks_;
    start.ownDefinitionName = hatcherId_.data();
    start.ownDefinitionNameLength = hatcherId_.size();
    const auto starting = std::chrono::steady_clock::now();
    Status status = processor->lbProcessorStart(kernel_->statusSink(), &start, uint32_t(definitions_.all.size()),
                                                definitions_.all.data());
    startMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - starting).count();
    if (status != HQ_OK || processor->clusters.count != int32_t(clusters.size())) {
      char why[64];
      std::snprintf(why, sizeof why, "the processor does not start (status 0x%08x)", unsigned(status));
      problem = why;
      return;
    }
    RuxFactoryCell cell{&contexts_, processor->pool};
    bound_.emplace(&cell);
    if (bound_->status() != HQ_OK) {
      problem = "no call context";
      return;
    }
    ctx = bound_->get();
    for (LbCluster* cluster : processor->clusters) makeRunning(cluster);
  }
  ~LbBenchBalancer() {
    for (Request& request : requests_) {
      for (RuxString* name : request.names) hqRuxFreeString(ctx, name);
      hqRuxFreeString(ctx, request.clusterId);
    }
    bound_.reset();
    if (processor) {
      processor->lbProcessorBeginStop(kernel_->statusSink());
      processor->lbProcessorStop(kernel_->statusSink());
      processor->release();
    }
    kernel_->setIdentityService(nullptr);
    hqKernel = nullptr;
  }
  LbBenchBalancer(const LbBenchBalancer&) = delete;
  LbBenchBalancer& operator=(const LbBenchBalancer&) = delete;

  // The cluster's id and its instances' names as a runtime string and array of this context.
  RuxString* clusterId(int c) { return prepared(c).clusterId; }
  RuxArray* available(int c) { return &prepared(c).available; }

  LbProcessor* processor = nullptr;
  CallCtx* ctx = nullptr;
  std::string problem;
  double startMs = 0;  // the processor's start: the clusters' query and the model's build

 private:
  // No member is ever launched: every one is running before the first call.
  static Status refuseLaunch(HatcherCallbacks*, StatusSink*, const char16_t*, uint32_t, uint32_t, const uint8_t*,
                             int32_t) {
    return HQ_E_NOT_SUPPORTED;
  }

  // Every balanced instance runs a server already, as after a warm start.
  static void makeRunning(LbCluster* cluster) {
    for (LbListNode* node = cluster->instances; node; node = node->next) {
      auto* instance = static_cast<LbConnInst*>(node->value);
      instance->lock->hqLockAcquire(1, 1);
      instance->state = LB_INST_RUNNING;
      instance->lock->hqLockRelease();
      cluster->runningServers.add(1);
    }
  }

  // A cluster's id and its instances' names as the entry reads them. The array is this bench's
  // own (the sessions' contexts make strings, not arrays); its strings are the context's.
  struct Request {
    RuxString* clusterId = nullptr;
    std::vector<RuxString*> names;
    RuxArray available{};
  };

  RuxString* copyOf(const RuxString* text) {
    RuxString* out = nullptr;
    if (hqRuxNewString(ctx, text->units(), &out) == HQ_OK) std::memcpy(out->text(), text->text(), text->byteCount);
    return out;
  }

  Request& prepared(int c) {
    while (int(requests_.size()) <= c) {
      LbCluster* cluster = processor->clusters[int32_t(requests_.size())];
      Request& request = requests_.emplace_back();
      request.clusterId = copyOf(cluster->id);
      for (LbListNode* node = cluster->instances; node; node = node->next)
        request.names.push_back(copyOf(static_cast<LbConnInst*>(node->value)->id));
      request.available = RuxArray{request.names.size(), request.names.data(), RUX_ARRAY_STRING};
    }
    return requests_[size_t(c)];
  }

  KernelHandle kernel_;
  std::optional<SystemIdentityService> identity_;
  meta::Repository repository_;
  InProcessMetadata metadata_;
  InProcessContexts contexts_;
  LbBenchDefinitions definitions_;
  HatcherCallbacks callbacks_{};
  std::u16string repositoryId_, hatcherId_;
  std::optional<BoundCallCtx> bound_;
  std::deque<Request> requests_;
};

}  // namespace hq::bench
