// A Server Hatcher started in this process as srvhatch starts it (the real kernel, runtime,
// listener, server runtime and launch extension, loaded from the module folder, and the
// ServerHatcher component made through its class, so that servers that connect back register),
// from an LDIF text, and plain launches of its servers for a client socket, as a Bridge
// conversation asks for them: what the real-process launch tests and the launch bench drive. The
// log goes to a file in a private folder, read back by log().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hatcher/class/server_hatcher_class.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_client.h"
#include "hq/call_ctx.h"
#include "hq/rux.h"
#include "platform/kernel/kernel_factory.h"

namespace hq {
struct ServerDef;
}

namespace hq::launchtest {

// The client of a plain launch: a socket and, when given, the credential of the account its
// server is to run as; no identity text, locale or resource.
class SocketClient final : public LaunchClient {
 public:
  SocketClient(uint32_t number, int socket, SecurityCredential* credential)
      : number_(number), socket_(socket), credential_(credential) {}
  uint32_t clientNumber() const override { return number_; }
  const char16_t* user(uint32_t* length) const override;
  const char16_t* secondIdentity(uint32_t* length) const override;
  SecurityCredential* credential() const override { return credential_; }
  const char16_t* locale(uint32_t* length) const override;
  int32_t localeIndex() const override { return 0; }
  const char16_t* resource(uint32_t* length) const override;
  bool skipLbProcess() const override { return false; }
  const char16_t* peerText() const override { return u"127.0.0.1"; }
  bool redirectable() const override { return true; }
  int childSocket() override { return socket_; }
  Status redirect(const char16_t*, uint32_t, const char16_t*, uint32_t, uint32_t,
                  const char16_t*, const char16_t*) override {
    return HQ_E_NOT_SUPPORTED;
  }

 private:
  uint32_t number_;
  int socket_;
  SecurityCredential* credential_;
};

// One Bridge server definition of the LDIF: its name, port and command (and any further lines).
struct ServerLines {
  std::string name;
  uint16_t port;
  std::string command;
  std::string more;  // further attribute lines, each ending in '\n'
};

// The hatcher of this host with a UUID port and the servers.
std::string hatcherLdif(uint16_t uuidPort, const std::vector<ServerLines>& servers);

class LaunchHatcher {
 public:
  LaunchHatcher();
  LaunchHatcher(const LaunchHatcher&) = delete;
  LaunchHatcher& operator=(const LaunchHatcher&) = delete;
  ~LaunchHatcher();

  // Starts on `ldif`; `logLevel` is the root logger's. With `allowRoot`, a hatcher that runs as
  // root launches servers as root (srvhatch's --allow-root-launch). False with *error set when it
  // cannot.
  bool start(const std::string& ldif, uint32_t logLevel, std::string* error, bool allowRoot = true);
  // Ends the Server Hatcher; servers still running are left to the table's teardown.
  void stop();

  HatcherState& state() { return state_; }
  // The definition named by its zelServerCn, or null.
  ServerDef* server(const std::string& name);
  // A plain launch of `def` for a client whose socket is `socket` and, when given, whose
  // credential (kept by the caller) the server runs under; from any thread. The caller
  // then closes its copy without a shutdown, as the listener closes a handed-over socket.
  Status launch(ServerDef* def, int socket, SecurityCredential* credential = nullptr);
  // Waits until the launched-server table is empty and the running count back to `running`;
  // false when `limit` passes first.
  bool awaitChildrenGone(uint64_t running, std::chrono::milliseconds limit);
  // Everything logged so far.
  std::string log();

 private:
  bool fillState(std::string* error);

  KernelHandle kernel_;
  HatcherState state_{};
  CallCtx context_{};
  MemPool* classPool_ = nullptr;
  std::unique_ptr<ServerHatcherClass> classObject_;
  CompRef* component_ = nullptr;
  bool bound_ = false;
  std::string dir_;
  std::u16string ldifPath_;
  std::mutex clientsLock_;
  std::vector<std::unique_ptr<SocketClient>> clients_;  // the children keep pointing at them
};

// Kills a server this process started that is still its child: a pid that was already reaped may
// name somebody else's process by now. The pidfd pins the process that was checked.
void killIfStillOurs(pid_t pid);

// How often `part` stands in `text`, overlapping ones counted.
size_t occurrences(const std::string& text, const std::string& part);

}  // namespace hq::launchtest
