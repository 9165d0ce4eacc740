// The clients a registered hqserver serves (the one the hatcher handed over and its port's), as
// the runtime's generic server services show them: each with a session id made when it came, the
// user its session is owned by, its address, when it came and when it last sent something. A
// deferred stop waits for them. Enter and leave go on to the activity calls, when there are any.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "examples/hqserver/client_watch.h"
#include "hq/rux_server_info.h"
#include "hq/rux_server_services.h"

namespace hqserver {

class ServedClients final : public ClientWatch, public hq::RuxHostedClients {
 public:
  // Every client's session is owned by `owner`; `stop` ends the server (at most once, from the
  // thread that saw the last client go or asked for the stop).
  ServedClients(std::u16string owner, std::function<void()> stop,
                std::shared_ptr<ClientWatch> next = nullptr);

  // Each client's lines answered count as one call on `figures` from then on (null: none), timed
  // from when the client last sent something.
  void countCallsOn(hq::ServerInfoRec* figures) { figures_.store(figures); }

  void enter(const std::string& name) override;
  void heard(const std::string& name) override;
  void answered(const std::string& name) override;
  void leave(const std::string& name) override;

  void visit(hq::RuxHostedClientVisitor* visitor) override;
  void stopWhenNone() override;
  // Returns once no client is served: a server whose hatcher went away serves on until then.
  void waitUntilNone();

 private:
  struct Client {
    std::string name;  // its address, as the watch is told it
    hq::RuxUuid sessionId{};
    std::u16string host;
    double enterTime = 0;
    double lastActive = 0;
  };

  const std::u16string owner_;
  const std::function<void()> stop_;
  const std::shared_ptr<ClientWatch> next_;
  std::atomic<hq::ServerInfoRec*> figures_{nullptr};
  std::mutex mutex_;
  std::condition_variable left_;
  std::list<Client> clients_;
  bool stopWhenNone_ = false;
  bool stopped_ = false;
};

}  // namespace hqserver
