// The command line of hqqueue: what to do, on which queue of which queue manager, and the
// descriptor of the messages it puts.
#pragma once

#include <cstdint>
#include <string>

namespace hqqueue {

enum class Action { Put, Depth };

struct Options {
  Action action = Action::Put;
  std::string queueManager;  // a section of the queue-manager settings file
  std::string queue;
  uint32_t count = 1;        // messages to put
  std::string body;          // empty: "work message K" for the K-th, from 1
  int32_t type = 8;          // MsgType (MQMT_DATAGRAM)
  int32_t priority = 0;      // 0 to 9
  int32_t expiry = -1;       // tenths of a second; -1 (MQEI_UNLIMITED) for none
};

// -1 when the program goes on with the options; else the status it ends with at once (after
// --help or --version, or a command line that cannot be used, said on standard error). Options
// may stand before, between or after the action, the queue manager and the queue.
int parseOptions(int argc, char** argv, Options* options);

// The body of the index-th message put (from 0).
std::string messageBody(const Options& options, uint32_t index);

extern const char kUsage[];

}  // namespace hqqueue
