// A hosting program for the runtime's generic server administration: a state word it sets and
// reads, and stops it counts instead of running.
#pragma once

#include <atomic>

#include "hq/rux_server_services.h"
#include "runtime/testsupport/server_runtime_stub.h"

namespace hq::testing {

using FakeServerRuntime = ServerRuntimeStub;

class FakeServerHost final : public RuxServerHost {
 public:
  ServerRuntime* serverRuntime() override { return &runtime; }
  void stop() override { ++stops; }

  uint32_t state() { return runtime.state.load(); }

  FakeServerRuntime runtime;
  std::atomic<int> stops{0};
};

}  // namespace hq::testing
