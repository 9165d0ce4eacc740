/*
 * Keeps a locked list of the clients being served and draws on it for visitors, call timing and
 * the decision to stop. A client is added by enter(), looked up by heard() and answered(), and
 * removed by leave(). The next watch, the call figures and the stop callback are reached with
 * mutex_ released, while visit() holds it throughout.
 */
#include "examples/hqserver/served_clients.h"

#include <algorithm>
#include <utility>

#include "examples/hqserver/utf16_text.h"
#include "hq/kernel.h"
#include "platform/rux/services/wall_clock.h"
#include "runtime/frame/module_frame.h"

namespace hqserver {

using hq::rux::secondsNow;

namespace {

// A fresh id from the kernel the runtime runs on; all zeros without one.
hq::RuxUuid newSessionId() {
  hq::RuxUuid id{};
  if (hqKernel && hqKernel->hqUuidCreate(id.bytes) != hq::HQ_OK) id = {};
  return id;
}

}  // namespace

ServedClients::ServedClients(std::u16string owner, std::function<void()> stop,
                             std::shared_ptr<ClientWatch> next)
    : owner_(std::move(owner)), stop_(std::move(stop)), next_(std::move(next)) {}

void ServedClients::enter(const std::string& name) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    double now = secondsNow();
    clients_.push_back({name, newSessionId(), clientNameUnits(name), now, now});
  }
  if (next_) next_->enter(name);
}

void ServedClients::heard(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto at = std::find_if(clients_.begin(), clients_.end(),
                         [&](const Client& client) { return client.name == name; });
  if (at != clients_.end()) at->lastActive = secondsNow();
}

void ServedClients::answered(const std::string& name) {
  hq::ServerInfoRec* figures = figures_.load();
  if (!figures) return;
  double since = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto at = std::find_if(clients_.begin(), clients_.end(),
                           [&](const Client& client) { return client.name == name; });
    if (at == clients_.end()) return;
    // Copied out so that callEnded() runs without the lock.
    since = at->lastActive;
  }
  figures->callEnded(since, secondsNow());
}

void ServedClients::leave(const std::string& name) {
  // The next watch hears of the departure before the list shrinks, so waitUntilNone() cannot
  // return ahead of that notice.
  if (next_) next_->leave(name);
  bool stop = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto at = std::find_if(clients_.begin(), clients_.end(),
                           [&](const Client& client) { return client.name == name; });
    // Erases one entry, the oldest of that name, so two clients with the same name need two
    // leaves.
    if (at != clients_.end()) clients_.erase(at);
    // The exchange comes last in the condition: stopped_ is set only when a stop is really due,
    // and whichever of leave() and stopWhenNone() gets there first makes the single call.
    stop = stopWhenNone_ && clients_.empty() && !std::exchange(stopped_, true);
  }
  left_.notify_all();
  if (stop) stop_();
}

void ServedClients::waitUntilNone() {
  std::unique_lock<std::mutex> hold(mutex_);
  left_.wait(hold, [this] { return clients_.empty(); });
}

void ServedClients::visit(hq::RuxHostedClientVisitor* visitor) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The pointers passed lead into owner_ and the list entry, which the lock keeps in place. The
  // visitor must not call back into this object, as the mutex is not recursive.
  for (const Client& client : clients_)
    visitor->client({client.sessionId, owner_.data(), static_cast<uint32_t>(owner_.size()),
                     client.host.data(), static_cast<uint32_t>(client.host.size()),
                     client.enterTime, client.lastActive});
}

void ServedClients::stopWhenNone() {
  bool stop = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopWhenNone_ = true;
    stop = clients_.empty() && !std::exchange(stopped_, true);
  }
  if (stop) stop_();
}

}  // namespace hqserver
