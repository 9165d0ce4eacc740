/*
 * Gets the administrative interface of a running instance's server, and turns call counters and
 * status codes into figures and text. A lookup marks the instance as connecting and copies its
 * uuid under the instance lock, asks the core through the hatcher callbacks with the lock
 * released, then locks again to clear the mark. A failure before that last step is logged and
 * becomes the call's error, with the mark left as it stands. The figures are independent of this:
 * texts are parsed and added into a running total, from which a mean is taken.
 */
#include "balancer/algsupport/remote_calls/lb_admin_interface.h"

#include <cmath>
#include <cstring>

#include "balancer/algsupport/connections/lb_connections.h"
#include "balancer/algsupport/statistics/lb_counter_read.h"
#include "balancer/algsupport/statistics/lb_stat_items.h"
#include "balancer/model/records/lb_record_reads.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

// The longest fraction of a second read: a nanosecond.
constexpr size_t kFractionDigits = 9;

Status setConnecting(LbConnInst* instance, uint8_t connecting) {
  Status status = lbalgConnInstLock(instance, 1, 1, 1);
  if (status != HQ_OK) return status;
  instance->connecting = connecting;
  return lbalgConnInstUnlock(instance, 1);
}

// Either the callback table or its serverInformation entry may be absent; both cases answer
// HQ_E_NOT_SUPPORTED, and out is not written.
Status askCore(LbProcessor* processor, CallCtx* ctx, const uint8_t uuid[16], RuxInterface** out) {
  HatcherCallbacks* callbacks = processor->hatcherCallbacks;
  if (!callbacks || !callbacks->serverInformation) return HQ_E_NOT_SUPPORTED;
  return callbacks->serverInformation(callbacks, ctx, uuid, out);
}

// The server may have no definition and the peer no machine; the message then carries an empty
// name or host.
void logFailure(LbConnInst* instance, Status status) {
  const LbServer* server = instance->endpoint->server;
  const LbMachine* machine = instance->peer->machine;
  const std::u16string name = server->definition ? lbTerminatedText(server->definition->name) : std::u16string();
  const std::u16string host = machine ? lbTerminatedText(machine->name) : std::u16string();
  HQ_LOG_MSG_ERROR(server->processor->runtimeLogger, LOG_ERROR, LB_MSG_INSTANCE_CONNECT, name.c_str(),
                   host.c_str(), instance->endpoint->port, lbStatusText(status).c_str());
}

}  // namespace

Status lbalgGetAdminInterface(CallCtx* ctx, LbConnInst* instance, RuxInterface** out) {
  if (!out) return lbalgFailCall(ctx, HQ_E_INVALID_ARG);
  *out = nullptr;
  if (!instance->peer->isLocal) return lbalgFailCall(ctx, LB_E_NO_INTERFACE);
  LbProcessor* processor = instance->endpoint->server->processor;
  const LbMachine* machine = instance->peer->machine;
  HQ_LOG_TEXT(processor->runtimeLogger, LOG_DEBUG,
              "Attempting to obtain administrative interface for connection %.*s:%u",
              machine ? int(machine->name.length) : 0, machine && machine->name.text ? machine->name.text : u"",
              instance->endpoint->port);
  uint8_t uuid[16];
  Status status = lbalgConnInstLock(instance, 1, 1, 1);
  if (status == HQ_OK) {
    instance->connecting = 1;
    // The uuid is copied while the lock is held, because the core is asked after the unlock.
    std::memcpy(uuid, instance->uuid, sizeof uuid);
    status = lbalgConnInstUnlock(instance, 1);
  }
  if (status == HQ_OK) status = askCore(processor, ctx, uuid, out);
  if (status != HQ_OK) {
    logFailure(instance, status);
    return lbalgFailCall(ctx, status);
  }
  return setConnecting(instance, 0);
}

// The fraction is scaled by its digit count, so leading zeros keep their weight: "2.500000" gives
// 2 + 500000/10^6 = 2.5, and "0.05" gives 5/10^2. Both sums change only after all three numbers
// have parsed.
bool lbalgAddCallFigures(const std::u16string& calls, const std::u16string& seconds, LbCallFigures* figures) {
  uint64_t count = 0;
  uint64_t whole = 0;
  uint64_t fraction = 0;
  const size_t point = seconds.find(u'.');
  const std::u16string wholeText = seconds.substr(0, point);
  const std::u16string fractionText = point == std::u16string::npos ? u"0" : seconds.substr(point + 1);
  if (!lbalgDecimalText(calls, UINT64_MAX, &count) || !lbalgDecimalText(wholeText, UINT64_MAX, &whole) ||
      fractionText.size() > kFractionDigits || !lbalgDecimalText(fractionText, UINT64_MAX, &fraction))
    return false;
  figures->calls += double(count);
  figures->seconds += double(whole) + double(fraction) / std::pow(10.0, double(fractionText.size()));
  return true;
}

// Four calls taking 2.5 seconds together give 2.5 * 1000 / 4 = 625 ms.
double lbalgMeanCallTime(const LbCallFigures& figures) {
  return figures.calls > 0 ? figures.seconds * 1000.0 / figures.calls : 0.0;
}

std::u16string lbStatusText(Status status) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text = u"0x";
  // Takes four bits at a time from the top, so leading zeros are kept: 0x1A becomes "0x0000001a".
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(status >> shift) & 0xF];
  return text;
}

}  // namespace hq
