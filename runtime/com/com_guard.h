// The COM context guard: a COM client's thread enters the runtime for one operation by attaching
// to the host's "COM MTA" execution context and binding a call context; both are undone when
// the guard goes, the context first. Everything lives in the guard, on the caller's stack.
// There is no trap frame: a fault inside the operation ends the process, as everywhere else.
#pragma once

#include "hq/kernel.h"
#include "hq/rux.h"

namespace hq {

class ComContextGuard {
 public:
  // Takes the module's kernel table, attaches the thread and binds a context (through the
  // runtime's session factory, loaded once per module).
  ComContextGuard();
  ~ComContextGuard();
  ComContextGuard(const ComContextGuard&) = delete;
  ComContextGuard& operator=(const ComContextGuard&) = delete;

  // Attached and bound: the operation may run. A guard that is not ok means E_FAIL.
  bool ok() const { return bound_; }
  bool attached() const { return task_ != nullptr; }
  CallCtx* ctx() { return reinterpret_cast<CallCtx*>(storage_); }
  // Ends the bound context now; the detach waits for the destructor (the class factory posts
  // its closing trace in between).
  void closeContext();

 private:
  HostKernel* kernel_ = nullptr;  // the one attached to, detached from the same
  ExecAttach attach_{};
  HostTask* task_ = nullptr;
  bool bound_ = false;
  alignas(16) unsigned char storage_[HQ_CALL_CTX_SIZE] = {};
};

}  // namespace hq
