/*
 * Copies the clients a host reports through its visitor into a vector that owns its strings, so
 * the result stays usable after the visit ends.
 */
#include "platform/rux/services/hosted_clients.h"

namespace hq::rux {

namespace {

class Copier final : public RuxHostedClientVisitor {
 public:
  explicit Copier(std::vector<HostedClient>* out) : out_(out) {}
  void client(const RuxHostedClient& client) override {
    HostedClient& copy = out_->emplace_back();
    copy.sessionId = client.sessionId;
    // A null user or host leaves the copy's string empty, since assigning from a null pointer is
    // not allowed.
    if (client.user) copy.user.assign(client.user, client.userLength);
    if (client.host) copy.host.assign(client.host, client.hostLength);
    copy.enterTime = client.enterTime;
    copy.lastActive = client.lastActive;
  }

 private:
  std::vector<HostedClient>* out_;
};

}  // namespace

std::vector<HostedClient> hostedClientsOf(RuxHostedClients* clients) {
  std::vector<HostedClient> out;
  Copier copier(&out);
  clients->visit(&copier);
  return out;
}

}  // namespace hq::rux
