/*
 * Loads the runtime, takes its COM engine and registers the class through a bound call context.
 * The first step that fails leaves its reason in failure_, and the later ones are not tried.
 */
#include "tools/hqcomclient/com_class_host.h"

namespace hqcomclient {

ComClassHost::ComClassHost(hq::HostKernel* kernel, const hq::RuxUuid& clsid,
                           hq::RuxClassObject* classObject)
    : context_(kernel), clsid_(clsid) {
  runtime_ = static_cast<hq::RuxExtension*>(kernel->hqExtLoad(u"hqruxen", 7, kernel->statusSink()));
  engine_ = runtime_ ? runtime_->comEngine() : nullptr;
  if (!engine_) {
    failure_ = "the Rux runtime offers no COM engine";
  } else if (!context_.bound()) {
    failure_ = "no call context of the Rux runtime can be bound";
  } else if (context_.context()->objOps->registerClass(context_.context(), &clsid_, classObject) != hq::HQ_OK) {
    failure_ = "the ServerHatcher class cannot be registered";
  } else {
    registered_ = true;
  }
}

ComClassHost::~ComClassHost() {
  // Only a registration that succeeded is undone, and that happens before the runtime is released.
  if (registered_) context_.context()->objOps->unregisterClass(context_.context(), &clsid_);
  if (runtime_) runtime_->release();
}

}  // namespace hqcomclient
