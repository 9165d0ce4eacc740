// A Server Hatcher started in this process (tests/e2e/launch's harness: the real kernel, runtime,
// listener and Connect Back port) whose servers are made multi-user grid servers: the logical
// server of each is a load-balanced grid logical server of an application server of the grid
// settings file, with one port slot, and its launch service is the grid service, which loads the
// real hqegrid (a local server, for comparison, keeps the standard service). Grid logical servers come only from metadata configurations, which an LDIF text
// cannot hold; the definition is therefore read from LDIF and given its grid logical server here,
// before anything is launched. Launches go through the hosting program's launch on a port, as
// the load-balancing algorithms will; a recording load-balancing record stands for the balancer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "balancer/model/lb_server.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/server_def.h"
#include "tests/e2e/launch/launch_hatcher.h"

namespace hq::gridtest {

// Every call of the load-balancing record. lbServerAddProcess reads and removes the execution
// host published under the server's UUID text, as the balancer does.
class RecordingLbServer final : public LbServerEntries {
 public:
  struct Added {
    std::u16string uuidText;
    std::u16string host;  // empty when nothing was published
  };
  explicit RecordingLbServer(HostKernel* kernel) : kernel_(kernel) {}
  Status lbServerRedirectClient(StatusSink*, const char16_t*, uint32_t, LbClientWait*, LbRedirectAnswer*) override {
    return HQ_E_NOT_SUPPORTED;
  }
  Status lbServerAddProcess(StatusSink*, const uint8_t key[16]) override;
  Status lbServerClientDisconnect(StatusSink*, const uint8_t*) override { return HQ_OK; }
  Status lbServerAddClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override { return HQ_OK; }
  Status lbServerRemoveClient(StatusSink*, const char16_t*, uint32_t, const uint8_t*) override { return HQ_OK; }
  Status lbServerReportData(StatusSink*, const uint8_t*, const TypedValue*) override { return HQ_OK; }
  Status lbServerPendingStop(StatusSink*, const uint8_t*, ServerDef*) override { return HQ_OK; }
  Status lbServerRegisterProcess(StatusSink*, const uint8_t*, uint16_t, int32_t) override { return HQ_OK; }
  Status lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status status) override;

  std::vector<Added> added();
  std::vector<Status> ended();

 private:
  HostKernel* kernel_;
  std::mutex mutex_;
  std::vector<Added> added_;
  std::vector<Status> ended_;
};

// The grid logical server's cluster: its servers' host names are the nodes a job may run on.
class NodeCluster final : public LbClusterEntries {
 public:
  explicit NodeCluster(std::u16string nodes) : nodes_(std::move(nodes)) {}
  void destroy() override {}
  Status lbClusterCompleteUpdate(CallCtx*) override { return HQ_OK; }
  Status lbClusterPostAvailableEvent(CallCtx*) override { return HQ_OK; }
  Status lbClusterGetServerNames(CallCtx* ctx, const RuxString*, RuxString** names) override;
  Status lbClusterCreateAdapter(CallCtx*, LbClusterAdapter**, LogicalServerDef*) override {
    return HQ_E_NOT_SUPPORTED;
  }

 private:
  std::u16string nodes_;
};

// A server of the LDIF made a multi-user server and, unless local, a grid server.
struct GridServer {
  std::string name;
  std::string command;
  uint16_t bridgePort;  // the definition's own port (the LDIF needs one)
  uint16_t slotPort;    // the port a launch serves on
  std::string appServer;
  std::string nodes;    // the hosts its jobs may run on, joined by ","
  uint32_t launchTimeoutMs = 0;
  bool local = false;   // launched on this host by the standard service, for comparison
};

// The first line a server on the loopback port says ("hqserver KIND PID"), or "" when nothing
// accepts there or nothing is said within the limit.
std::string serverGreeting(uint16_t port, std::chrono::milliseconds limit);

// The 36-unit text of a 16-byte server key, as the launch publishes it.
std::u16string keyText(const uint8_t key[16]);
std::string narrow(const std::u16string& text);

class GridHatcher {
 public:
  GridHatcher() = default;
  GridHatcher(const GridHatcher&) = delete;
  GridHatcher& operator=(const GridHatcher&) = delete;
  ~GridHatcher() { stop(); }

  // Starts on an LDIF of the servers and makes each a multi-user (grid) server; false with
  // *error when not.
  bool start(const std::vector<GridServer>& servers, uint32_t logLevel, std::string* error);
  void stop();

  launchtest::LaunchHatcher& hatcher() { return hatcher_; }
  HatcherState& state() { return hatcher_.state(); }
  RecordingLbServer& lb() { return *lb_; }
  ServerDef* server(const std::string& name) { return hatcher_.server(name); }
  // The grid definition's launch time-out, changed between launches.
  void setLaunchTimeout(ServerDef* def, uint32_t milliseconds) { def->launchTimeoutMs = milliseconds; }

  // Launches def's server on its slot port through the hosting program's launch on a port and
  // waits at most waitMs for it (-1: the definition's bound); *key is the server's new key.
  Status launchOnPort(ServerDef* def, uint8_t key[16], int32_t waitMs = -1);
  // The stop path of the hosting program: the server's process (its job) is ended.
  Status stopServer(const uint8_t key[16]);
  // The child's job identifier text ("" when no such child), its execution host and whether it
  // connected back, read under a hold of its table entry.
  struct ChildView {
    bool found = false;
    std::string processIdText;
    std::string executionHost;
    bool connectedBack = false;
  };
  ChildView child(const uint8_t key[16]);

 private:
  bool convert(const GridServer& spec, std::string* error);
  void restore();

  // What the grid conversion replaced, put back before the configuration goes.
  struct Converted {
    ServerDef* def;
    LogicalServerDef* logicalServer;
    int32_t portSlotCount;
    ServerPortSlot* portSlots;
    std::unique_ptr<LogicalServerDef> gridLogical;
    std::unique_ptr<AppServerRec> appServer;
    std::unique_ptr<NodeCluster> cluster;
    std::u16string appServerName;
    std::u16string logicalName;
    std::unique_ptr<ServerPortSlot> slot;
  };

  launchtest::LaunchHatcher hatcher_;
  std::unique_ptr<RecordingLbServer> lb_;
  std::vector<std::unique_ptr<Converted>> converted_;
  bool started_ = false;
};

}  // namespace hq::gridtest
