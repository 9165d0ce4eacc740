// Starting hqserver the plain way, for its tests and the launch bench: posix_spawn with the
// client socket inherited and named in ZEL_SOCKET.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace hqserver {

struct SpawnedServer {
  pid_t pid = -1;
  int errorOutput = -1;  // the read end of its standard error, when captured
};

// Starts `program` with `arguments` and the caller's environment, in which ZEL_SOCKET names
// `zelSocket` (left out when it is -1; a value of its own when `zelSocketText` is given). The
// descriptor is inherited at the same number, close-on-exec or not in the caller. `standardIo`,
// when given, becomes the child's standard input and output, as inetd hands a client over.
bool spawnServer(const std::string& program, const std::vector<std::string>& arguments,
                 int zelSocket, bool captureErrors, SpawnedServer* server, std::string* error,
                 const char* zelSocketText = nullptr, int standardIo = -1);

// Reads up to and including the next '\n'. False when the socket ends or fails first, or
// `limit` passes.
bool readLine(int socket, std::chrono::milliseconds limit, std::string* line);

// Everything until the end, or what came before `limit` passed.
std::string readToEnd(int fd, std::chrono::milliseconds limit);

// The process's wait status once it has ended, or -1 when it is still running after `limit`.
int waitEnded(pid_t pid, std::chrono::milliseconds limit);

}  // namespace hqserver
