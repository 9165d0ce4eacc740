// The runtime's COM engine and the ServerHatcher class registered with the runtime for it, as
// long as the object lives: the registration is what the engine's activation finds the class by.
#pragma once

#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/rux_com.h"
#include "platform/host/host_context.h"

namespace hqcomclient {

class ComClassHost {
 public:
  ComClassHost(hq::HostKernel* kernel, const hq::RuxUuid& clsid, hq::RuxClassObject* classObject);
  ~ComClassHost();
  ComClassHost(const ComClassHost&) = delete;
  ComClassHost& operator=(const ComClassHost&) = delete;

  // Null when the runtime cannot be loaded, has no COM engine, or the class is not registered.
  hq::RuxEngine* engine() const { return registered_ ? engine_ : nullptr; }
  // What failed, when engine() is null.
  const char* failure() const { return failure_; }

 private:
  hq::RuxExtension* runtime_ = nullptr;
  hq::RuxEngine* engine_ = nullptr;
  hq::HostContext context_;
  hq::RuxUuid clsid_;
  bool registered_ = false;
  const char* failure_ = nullptr;
};

}  // namespace hqcomclient
