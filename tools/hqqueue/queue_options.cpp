/*
 * Turns the command line of hqqueue into Options and supplies the text of each message. The
 * command-line library calls a small function for each option, which checks the value and stores
 * it; the three operands are checked after that. A variable shared by the option functions
 * remembers the first option given, so that depth can refuse it once the action is known. Errors
 * travel up as strings, and an empty string means success.
 */
#include "tools/hqqueue/queue_options.h"

#include <functional>

#include "runtime/cli/command_line.h"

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
    "  -h, --help        this text\n"
    "  --version         the program's version\n"
    "\n"
    "Exit status: 0 done, 1 a call failed (its reason on standard error), 2 bad arguments.\n";

namespace {

constexpr size_t kLongestName = 48;

bool readNumber(const std::string& name, const char* text, long lowest, long highest,
                int64_t* value, std::string* error) {
  // strtol sets errno on overflow but does not clear it on success, so an old value would spoil
  // the test below.
  errno = 0;
  char* end = nullptr;
  long number = std::strtol(text, &end, 10);
  // The whole text must be used up, so "2x" fails at the 'x'. The digit test on the first
  // character refuses what strtol would accept before a number: blanks, '+' and '-'. Bounds are
  // inclusive, and *value is left alone on failure.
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
  // Size counts bytes, not characters. 48 is also the length of the MQI name fields, so a name
  // that passes fits them whole.
  if (!value->empty() && value->size() <= kLongestName) return true;
  *error = std::string(what) + " is 1 to 48 bytes";
  return false;
}

}  // namespace

namespace {

// A numbered option of a put: its bounds and where its value goes.
hq::cli::Option number(const char* name, long lowest, long highest, std::string* given,
                       std::function<void(int64_t)> store) {
  // Captures copies, because the returned option outlives this call. What name and given point to
  // must therefore live until parsing ends.
  return hq::cli::valued(name, [=](const char* text, std::string* error) {
    int64_t value = 0;
    if (!readNumber(std::string("--") + name, text, lowest, highest, &value, error)) return false;
    // Only the first option is kept: after --type 3 --count 2 it holds "--type". A value that was
    // refused above is not recorded.
    if (given->empty()) *given = std::string("--") + name;
    store(value);
    return true;
  });
}

std::string operandsError(int count, char** operands, Options* options) {
  // With two operands the first text is returned; with four, operands[3] exists and is the one
  // named as unexpected.
  if (count != 3) return count < 3 ? "an action, a queue manager and a queue are needed"
                                   : std::string("unexpected argument \"") + operands[3] + "\"";
  std::string action = operands[0];
  if (action == "put") options->action = Action::Put;
  else if (action == "depth") options->action = Action::Depth;
  else return "unknown action \"" + action + "\" (put or depth)";
  std::string error;
  // The first bad name ends the check, so an error about the queue is reported only when the queue
  // manager is good.
  if (!readName("the queue manager", operands[1], &options->queueManager, &error)) return error;
  // The result can be ignored, since error stays empty when the name is accepted.
  readName("the queue", operands[2], &options->queue, &error);
  return error;
}

}  // namespace

int parseOptions(int argc, char** argv, Options* options) {
  namespace cli = hq::cli;
  const cli::Program program{"hqqueue", kUsage};
  std::string putOption;  // the first option of a put, which depth does not take
  cli::Parsed parsed = cli::parse(
      program,
      {number("count", 1, 100000, &putOption, [options](int64_t n) { options->count = static_cast<uint32_t>(n); }),
       number("type", 1, 999999999, &putOption, [options](int64_t n) { options->type = static_cast<int32_t>(n); }),
       number("priority", 0, 9, &putOption, [options](int64_t n) { options->priority = static_cast<int32_t>(n); }),
       number("expiry", 1, 999999999, &putOption, [options](int64_t n) { options->expiry = static_cast<int32_t>(n); }),
       cli::valued("body",
                   [options, &putOption](const char* text, std::string* error) {
                     options->body = text;
                     if (putOption.empty()) putOption = "--body";
                     // Options takes an empty body to mean the numbered default text, so an
                     // explicit empty one is refused instead of quietly becoming "work message 1".
                     if (!options->body.empty()) return true;
                     *error = "--body takes a text of at least one byte";
                     return false;
                   })},
      argc, argv);
  // The library has already settled the outcome, as for --help or a bad option value, so the
  // operands are not looked at.
  if (parsed.done()) return parsed.exitStatus;
  // Operands start at parsed.next: with argc 6 and next 3 there are three of them.
  std::string error = operandsError(argc - parsed.next, argv + parsed.next, options);
  // This has to wait for the operands, because an option may stand before the action and is stored
  // before the action is known.
  if (error.empty() && options->action == Action::Depth && !putOption.empty())
    error = "depth takes no option \"" + putOption + "\"";
  // -1 tells main to go on; otherwise the error is reported and its status returned.
  return error.empty() ? -1 : cli::usageError(program, error);
}

std::string messageBody(const Options& options, uint32_t index) {
  // The index counts from 0 and the text from 1, so index 24 gives "work message 25". A given body
  // is the same for each index.
  return options.body.empty() ? "work message " + std::to_string(index + 1) : options.body;
}

}  // namespace hqqueue
