/*
 * Writes an MQI call's outcome to the caller's code words and keeps its text per thread, so one
 * thread's failure never replaces another's text.
 */
#include "platform/mqi/call_outcome.h"

#include "hq/mqi_error.h"

namespace hq::mqi {
namespace {

thread_local std::string lastError;

}  // namespace

void reportOutcome(const CallOutcome& outcome, PMQLONG compCode, PMQLONG reason) {
  if (compCode) *compCode = outcome.compCode;
  if (reason) *reason = outcome.reason;
  // A warning keeps its text, since ok() holds for MQCC_OK alone. The assignment can invalidate a
  // pointer lastErrorText gave earlier, so callers copy the text if they need it longer.
  lastError = outcome.ok() ? std::string() : outcome.why;
}

const char* lastErrorText() { return lastError.c_str(); }

}  // namespace hq::mqi
