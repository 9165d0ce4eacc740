/*
 * Loads the two cluster modules and registers the class object of each under its class id. start()
 * stops at the first failure, describes it in *what and calls end(), which also undoes a module
 * already set up. The context passed to start() is kept and must stay valid until end().
 */
#include "platform/host/cluster_classes.h"

#include <cstdio>

#include "hq/cluster_admin.h"

namespace hq {
namespace {

struct Module {
  const char16_t* name;
  uint32_t length;
  const char* text;
  const RuxUuid* clsid;
};

constexpr Module kModules[2] = {
    {u"hqgroupsrv", 10, "hqgroupsrv", &clusteradmin::kClusterServerClass},
    {u"hqgroupses", 10, "hqgroupses", &clusteradmin::kClusterSessionClass},
};

}  // namespace

bool ClusterClasses::start(HostKernel* kernel, CallCtx* ctx, std::string* what) {
  ctx_ = ctx;
  for (size_t i = 0; i < 2; ++i) {
    const Module& m = kModules[i];
    Loaded& loaded = loaded_[i];
    loaded.module =
        static_cast<HatcherClassModule*>(kernel->hqExtLoad(m.name, m.length, kernel->statusSink()));
    if (!loaded.module) {
      *what = std::string("the module ") + m.text + " cannot be loaded";
      end();
      return false;
    }
    loaded.clsid = *m.clsid;
    Status status = ctx->objOps->registerClass(ctx, m.clsid, loaded.module->classObject(0));
    if (status != HQ_OK) {
      char head[96];
      std::snprintf(head, sizeof head, "the class of the module %s cannot be registered (status 0x%08x)",
                    m.text, status);
      *what = head;
      end();
      return false;
    }
    // Set only after success, so end() does not unregister a class that was refused.
    loaded.registered = true;
  }
  return true;
}

void ClusterClasses::end() {
  for (Loaded& loaded : loaded_) {
    // Unregistering comes before the release, because the class object was obtained from the
    // module. Resetting both fields lets end() run again without effect.
    if (loaded.registered) ctx_->objOps->unregisterClass(ctx_, &loaded.clsid);
    loaded.registered = false;
    if (loaded.module) loaded.module->release();
    loaded.module = nullptr;
  }
}

}  // namespace hq
