// An hqserver process with its client: one end of a socket pair, the other handed to the
// server in ZEL_SOCKET or as its standard input and output.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/hqserver/testing/server_process.h"

namespace hqserver {

using std::chrono::milliseconds;
inline constexpr milliseconds kPatience{20000};  // a hang guard, never a speed requirement

// A socket pair whose server end is handed to an hqserver process.
class HandedClient {
 public:
  HandedClient() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client_ = ends[0];
    serverEnd_ = ends[1];
  }
  ~HandedClient() {
    close(client_);
    if (serverEnd_ >= 0) close(serverEnd_);
    if (server_.errorOutput >= 0) close(server_.errorOutput);
    if (server_.pid > 0 && waitEnded(server_.pid, milliseconds(0)) == -1) {
      kill(server_.pid, SIGKILL);
      waitEnded(server_.pid, kPatience);
    }
  }

  void start(const std::vector<std::string>& arguments, const char* zelSocketText = nullptr) {
    std::string error;
    ASSERT_TRUE(spawnServer(HQSERVER_PATH, arguments, serverEnd_, true, &server_, &error,
                            zelSocketText))
        << error;
    close(serverEnd_);  // the server's copy is the only one left
    serverEnd_ = -1;
  }
  // The server end as standard input and output, ZEL_SOCKET left out.
  void startInetd(const std::vector<std::string>& arguments) {
    std::string error;
    ASSERT_TRUE(spawnServer(HQSERVER_PATH, arguments, -1, true, &server_, &error, nullptr,
                            serverEnd_))
        << error;
    close(serverEnd_);
    serverEnd_ = -1;
  }
  // The wait status; the process is reaped.
  int ended() {
    int status = waitEnded(server_.pid, kPatience);
    server_.pid = -1;
    return status;
  }
  std::string greeting() {
    std::string line;
    EXPECT_TRUE(readLine(client_, kPatience, &line));
    return line;
  }
  std::string expectedGreeting(const std::string& kind) const {
    return "hqserver " + kind + " " + std::to_string(server_.pid) + "\n";
  }
  std::string errors() { return readToEnd(server_.errorOutput, kPatience); }
  int client() const { return client_; }
  pid_t pid() const { return server_.pid; }

 private:
  int client_ = -1;
  int serverEnd_ = -1;
  SpawnedServer server_;
};

inline void sendText(int socket, const std::string& text) {
  ASSERT_EQ(send(socket, text.data(), text.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(text.size()));
}

// The exit status of a process that exited (a failure otherwise).
inline int exitStatus(HandedClient& handed) {
  int status = handed.ended();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hqserver
