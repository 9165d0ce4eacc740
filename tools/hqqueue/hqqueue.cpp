// hqqueue: puts messages on a queue, or prints its depth, through the project's MQI
// (queue_options.h says how).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "hq/mqi.h"
#include "hq/mqi_error.h"
#include "tools/hqqueue/queue_options.h"

namespace {

template <size_t N>
void putField(MQCHAR (&field)[N], const std::string& text) {
  // Zeroes pad a short name. A text that fills all N bytes leaves no terminator, which
  // fixed-length MQI fields allow, and anything longer is cut.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Returns the exit status of a failed call, so that callers can report and return in one
// statement.
int failed(const char* call, MQLONG compCode, MQLONG reason, const hqqueue::Options& options) {
  std::fprintf(stderr, "hqqueue: %s failed: completion code %d, reason %d (%s) on queue %s of "
               "queue manager %s\n", call, compCode, reason, hq::mqi::lastErrorText(),
               options.queue.c_str(), options.queueManager.c_str());
  return 1;
}

int putMessages(MQHCONN connection, MQHOBJ queue, const hqqueue::Options& options) {
  for (uint32_t i = 0; i < options.count; ++i) {
    std::string body = hqqueue::messageBody(options, i);
    // A fresh descriptor for each message, because MQPUT writes its results, such as the new
    // message id, back into the one it is given.
    MQMD descriptor = MQMD_DEFAULT;
    descriptor.MsgType = options.type;
    descriptor.Priority = options.priority;
    descriptor.Expiry = options.expiry;
    descriptor.Persistence = MQPER_PERSISTENT;
    // Format is a fixed field without a terminator, so exactly its size is copied.
    std::memcpy(descriptor.Format, MQFMT_STRING, sizeof descriptor.Format);
    MQPMO put = MQPMO_DEFAULT;
    // Outside a unit of work each put stands alone: if the third of five fails, the first two stay
    // on the queue.
    put.Options = MQPMO_NO_SYNCPOINT | MQPMO_NEW_MSG_ID;
    MQLONG compCode, reason;
    MQPUT(connection, queue, &descriptor, &put, static_cast<MQLONG>(body.size()), body.data(),
          &compCode, &reason);
    // A warning does not stop the run; only a failed put does.
    if (compCode == MQCC_FAILED) return failed("MQPUT", compCode, reason, options);
  }
  return 0;
}

int printDepth(MQHCONN connection, MQHOBJ queue, const hqqueue::Options& options) {
  MQLONG selector = MQIA_CURRENT_Q_DEPTH, depth = 0, compCode, reason;
  MQINQ(connection, queue, 1, &selector, 1, &depth, 0, nullptr, &compCode, &reason);
  // Stricter than for a put: after a warning, too, no depth is printed.
  if (compCode != MQCC_OK) return failed("MQINQ", compCode, reason, options);
  std::printf("%d\n", depth);
  return 0;
}

int run(const hqqueue::Options& options) {
  MQCNO connectOptions = MQCNO_DEFAULT;
  MQCHAR48 name;
  putField(name, options.queueManager);
  MQHCONN connection = MQHC_UNUSABLE_HCONN;
  MQLONG compCode, reason;
  MQCONNX(name, &connectOptions, &connection, &compCode, &reason);
  if (compCode == MQCC_FAILED) return failed("MQCONNX", compCode, reason, options);
  MQOD object = MQOD_DEFAULT;
  putField(object.ObjectName, options.queue);
  MQHOBJ queue = MQHO_UNUSABLE_HOBJ;
  bool put = options.action == hqqueue::Action::Put;
  MQOPEN(connection, &object, put ? MQOO_OUTPUT : MQOO_INQUIRE, &queue, &compCode, &reason);
  // The status is settled here because the close and disconnect below overwrite compCode and
  // reason. A failed open skips the work but still reaches MQDISC.
  int status = compCode == MQCC_FAILED ? failed("MQOPEN", compCode, reason, options)
               : put                   ? putMessages(connection, queue, options)
                                       : printDepth(connection, queue, options);
  // The handle keeps its unusable value when the open failed, and then there is nothing to close.
  if (queue != MQHO_UNUSABLE_HOBJ) MQCLOSE(connection, &queue, MQCO_NONE, &compCode, &reason);
  MQDISC(&connection, &compCode, &reason);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  hqqueue::Options options;
  // Zero and above are exit statuses, so only -1 lets the program go on to connect.
  if (int status = hqqueue::parseOptions(argc, argv, &options); status >= 0) return status;
  return run(options);
}
