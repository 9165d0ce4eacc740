// One way of starting hqserver that the launch bench times: from the call that starts it until
// the client reads the greeting on the other end of the socket the server got as ZEL_SOCKET.
#pragma once

#include <string>

namespace launchbench {

class LaunchHalf {
 public:
  virtual ~LaunchHalf() = default;
  virtual const char* name() const = 0;
  // Starts one hqserver whose client is `serverSocket`; the caller closes its copy afterwards.
  virtual bool start(int serverSocket, std::string* error) = 0;
  // Waits until the server started last has ended (its client has closed) and nothing of it is
  // left: not timed.
  virtual bool awaitEnd(std::string* error) = 0;
};

}  // namespace launchbench
