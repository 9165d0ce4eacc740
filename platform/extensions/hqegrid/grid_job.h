// The extension's objects behind the handles of hq/hqegrid.h: a session, a job and a user mapping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hq/hqegrid.h"
#include "platform/extensions/hqegrid/host_listing.h"
#include "platform/extensions/hqegrid/job_plan.h"

namespace hq {

// One submitted job as the watcher follows it. The flags are the watcher's, under its lock.
struct JobRecord {
  std::string id;
  uint32_t childId = 0;
  GridJobCallbackFn callback = nullptr;
  uint32_t timeOutSeconds = 0;
  bool seenRunning = false;  // event 0 delivered
  bool ended = false;        // event 1 delivered
  bool released = false;     // gridJobEnd: no event any more
};

class GridSession {
 public:
  JobSessionParams params;
  uint32_t timeOutSeconds = 0;
  SecurityCredential* credential = nullptr;  // the launch's; it outlives the session
  // Host sessions (gridHostSessionOpen): the bound of each Slurm command, "ignoreFull=1" among the
  // options, and the node listing its queries answer from. Last, so that its reads end before
  // the rest of the session goes.
  std::chrono::milliseconds bound{0};
  bool ignoreFull = false;
  std::unique_ptr<HostListing> listing;
};

class GridJob {
 public:
  std::shared_ptr<JobRecord> record;
  std::u16string idText;
};

class GridUserMapping {
 public:
  std::u16string mappedUser;
};

}  // namespace hq
