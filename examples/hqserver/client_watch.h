// Who hears of the clients a server serves: a version-1 hatcher through its notices, or the
// hatcher that registered the server through its activity calls.
#pragma once

#include <string>

namespace hqserver {

class ClientWatch {
 public:
  // `name` is the client's address (peerName), UTF-8. Called from the client's own thread.
  virtual void enter(const std::string& name) = 0;
  // The client sent something.
  virtual void heard(const std::string& name) { (void)name; }
  // What the client sent last was answered: its lines went back.
  virtual void answered(const std::string& name) { (void)name; }
  virtual void leave(const std::string& name) = 0;

 protected:
  ~ClientWatch() = default;
};

}  // namespace hqserver
