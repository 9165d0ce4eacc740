#include "tools/hqqueue/queue_options.h"

#include <cerrno>
#include <cstdlib>

namespace hqqueue {

const char kUsage[] =
    "usage: hqqueue put QMGR QUEUE [--count N] [--body TEXT] [--type N] [--priority N]\n"
    "                              [--expiry TENTHS]\n"
    "       hqqueue depth QMGR QUEUE\n"
    "\n"
    "Puts messages on QUEUE of the queue manager QMGR, or prints its depth (the messages ready to\n"
    "be taken), through the project's message-queue interface: QMGR is a section of the\n"
    "queue-manager settings file that HQ_MQ_SETTINGS names. A put declares the queue when it is\n"
    "missing; depth needs it to exist. Each put returns once the broker holds the message.\n"
    "\n"
    "  --count N         how many messages (1 to 100000, default 1)\n"
    "  --body TEXT       the text of every message (default \"work message K\", K from 1)\n"
    "  --type N          MsgType (1 to 999999999, default 8, a datagram)\n"
    "  --priority N      0 to 9 (default 0)\n"
    "  --expiry TENTHS   expiry in tenths of a second (1 to 999999999; default none)\n"
    "  --help            this text\n"
    "\n"
    "Exit status: 0 done, 1 a call failed (its reason on standard error), 2 bad arguments.\n";

namespace {

constexpr size_t kLongestName = 48;

bool readNumber(const std::string& name, const char* text, long lowest, long highest,
                int64_t* value, std::string* error) {
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  if (*text && *end == 0 && errno == 0 && number >= lowest && number <= highest &&
      (*text >= '0' && *text <= '9')) {
    *value = number;
    return true;
  }
  *error = name + " takes a number from " + std::to_string(lowest) + " to " +
           std::to_string(highest) + ", not \"" + text + "\"";
  return false;
}

bool readName(const char* what, const char* text, std::string* value, std::string* error) {
  *value = text;
  if (!value->empty() && value->size() <= kLongestName) return true;
  *error = std::string(what) + " is 1 to 48 bytes";
  return false;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
  int i = 1;
  for (int j = 1; j < argc; ++j)
    if (std::string(argv[j]) == "--help") return options->help = true;
  if (argc < 4) {
    *error = "an action, a queue manager and a queue are needed";
    return false;
  }
  std::string action = argv[i++];
  if (action == "put")
    options->action = Action::Put;
  else if (action == "depth")
    options->action = Action::Depth;
  else {
    *error = "unknown action \"" + action + "\" (put or depth)";
    return false;
  }
  if (!readName("the queue manager", argv[i++], &options->queueManager, error) ||
      !readName("the queue", argv[i++], &options->queue, error))
    return false;
  for (; i < argc; ++i) {
    std::string name = argv[i];
    if (options->action != Action::Put) {
      *error = "depth takes no option \"" + name + "\"";
      return false;
    }
    if (i + 1 == argc) {
      *error = name + " needs a value";
      return false;
    }
    const char* value = argv[++i];
    int64_t number = 0;
    if (name == "--body") {
      options->body = value;
      if (options->body.empty()) {
        *error = "--body takes a text of at least one byte";
        return false;
      }
      continue;
    }
    if (name == "--count") {
      if (!readNumber(name, value, 1, 100000, &number, error)) return false;
      options->count = static_cast<uint32_t>(number);
    } else if (name == "--type") {
      if (!readNumber(name, value, 1, 999999999, &number, error)) return false;
      options->type = static_cast<int32_t>(number);
    } else if (name == "--priority") {
      if (!readNumber(name, value, 0, 9, &number, error)) return false;
      options->priority = static_cast<int32_t>(number);
    } else if (name == "--expiry") {
      if (!readNumber(name, value, 1, 999999999, &number, error)) return false;
      options->expiry = static_cast<int32_t>(number);
    } else {
      *error = "unknown option \"" + name + "\"";
      return false;
    }
  }
  return true;
}

std::string messageBody(const Options& options, uint32_t index) {
  return options.body.empty() ? "work message " + std::to_string(index + 1) : options.body;
}

}  // namespace hqqueue
