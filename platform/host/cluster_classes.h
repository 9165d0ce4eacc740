// The classes that administer one member of a cluster, ClusterServer (module hqgroupsrv) and
// ClusterSession (module hqgroupses): loaded at start and registered with the runtime, so that
// the balancer's administration makes their components by class identifier; unregistered and
// let go at the end, after the Server Hatcher (whose cluster teardown ends their components).
#pragma once

#include <string>

#include "hq/hqhatcher.h"
#include "hq/kernel.h"
#include "hq/rux.h"

namespace hq {

class ClusterClasses {
 public:
  ClusterClasses() = default;
  ~ClusterClasses() { end(); }
  ClusterClasses(const ClusterClasses&) = delete;
  ClusterClasses& operator=(const ClusterClasses&) = delete;

  // False with *what naming the module that could not be loaded or registered (and *detail the
  // kernel's or runtime's word on it); nothing is left loaded then.
  bool start(HostKernel* kernel, CallCtx* ctx, std::string* what);
  void end();

 private:
  struct Loaded {
    HatcherClassModule* module = nullptr;
    RuxUuid clsid{};
    bool registered = false;
  };
  CallCtx* ctx_ = nullptr;
  Loaded loaded_[2];
};

}  // namespace hq
