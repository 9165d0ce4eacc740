// The runner of the "COM MTA" execution context: it runs the COM method calls the class modules'
// stubs hand to invokeCall. A call's cells arrive in their COM form; the runner binds a context,
// turns the cells into runtime values, runs the class's invoke stub of the slot, hands the
// outputs back as COM values, frees every runtime value it made and answers the HRESULT.
#pragma once

#include "hq/kernel.h"
#include "hq/rux.h"
#include "hq/rux_com.h"

namespace hq::rux {

class ComInvokeRunner final : public ExecRunner {
 public:
  // `contexts` binds the context of each call (and of a returned reference's last release);
  // `engine` turns statuses into HRESULTs with the thread's error information.
  ComInvokeRunner(RuxEngine& engine, RuxSessionFactory& contexts)
      : engine_(engine), contexts_(contexts) {}

  // `request` is a ComCallRequest; *result receives the call's HRESULT.
  void runCall(void* request, uint32_t* result) override;

 private:
  RuxEngine& engine_;
  RuxSessionFactory& contexts_;
};

// The runner the engine opens "COM MTA" with: the process's one, binding through the runtime's
// session factory.
ExecRunner* comCallRunner(RuxEngine* engine);

}  // namespace hq::rux
