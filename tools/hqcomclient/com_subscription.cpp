/*
 * Connects a sink in the constructor and disconnects it in the destructor, keeping the first
 * failure in result_.
 */
#include "tools/hqcomclient/com_subscription.h"

namespace hqcomclient {

namespace com = hq::com;

ComSubscription::ComSubscription(com::IUnknown* object, const com::IID& outgoing, com::IUnknown* sink) {
  void* found = nullptr;
  result_ = object->QueryInterface(com::IID_IConnectionPointContainer, &found);
  if (com::FAILED(result_)) return;
  auto* container = static_cast<com::IConnectionPointContainer*>(found);
  result_ = container->FindConnectionPoint(outgoing, &point_);
  container->Release();
  if (com::SUCCEEDED(result_)) result_ = point_->Advise(sink, &cookie_);
}

ComSubscription::~ComSubscription() {
  if (!point_) return;
  // Only a successful Advise gives a cookie to hand back; the connection point itself is released
  // either way.
  if (com::SUCCEEDED(result_)) point_->Unadvise(cookie_);
  point_->Release();
}

}  // namespace hqcomclient
