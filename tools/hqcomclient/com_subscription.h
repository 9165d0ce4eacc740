// One COM sink advised on one outgoing interface of a COM object, through its connection-point
// container, until the subscription goes.
#pragma once

#include "hq/com/com_types.h"

namespace hqcomclient {

class ComSubscription {
 public:
  ComSubscription(hq::com::IUnknown* object, const hq::com::IID& outgoing, hq::com::IUnknown* sink);
  ~ComSubscription();
  ComSubscription(const ComSubscription&) = delete;
  ComSubscription& operator=(const ComSubscription&) = delete;

  // S_OK once advised, else the first failure's HRESULT.
  hq::com::HRESULT result() const { return result_; }

 private:
  hq::com::IConnectionPoint* point_ = nullptr;
  hq::com::DWORD cookie_ = 0;
  hq::com::HRESULT result_ = hq::com::S_OK;
};

}  // namespace hqcomclient
