/*
 * Runs one method call of a described class inside a fixed set of steps. After the gate, the
 * slot's loggers replace those in the context, the ARM start is written, missing arrays are filled
 * in, and the component is entered and run. Success and failure share the way back: ARM stop,
 * outputs nulled on failure, made arrays freed, component left, RETURN trace, and the earlier
 * loggers put back. Locals such as made and component record how far the call got, so only what
 * was done is undone.
 */
#include "runtime/classbind/class_skeleton.h"

#include <string>
#include <string_view>

#include "runtime/classbind/call_figures.h"
#include "runtime/classbind/trace_values.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

constexpr Status kException = 0xFFFFFFFF;

std::u16string wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// One method of one class, as its texts name it.
struct Named {
  std::string_view cls;
  const RuxMethodDesc& m;
};

// "Rux CALL {compRef:%p}->ClusterServer::Close()" and its kin: `head`, the method, `tail`.
std::u16string text(std::string_view head, const Named& n, std::string_view tail) {
  // Arguments must follow the order of the conversions: those in head, the reference, then those
  // in tail. "Rux RETURN %d=" therefore takes the status before ref.
  return wide(head) + u"{compRef:%p}->" + wide(n.cls) + u"::" + wide(n.m.traceName) + wide(tail);
}

// A record of the method's texts; nothing is built unless the logger takes the level.
void write(Logger* logger, uint32_t level, std::string_view head, const Named& n,
           std::string_view tail, auto... args) {
  if (!hqLogGate(logger, level)) return;
  std::u16string format = text(head, n, tail);
  const char16_t* formatted =
      hqLogFormat(logger, format.c_str(), static_cast<uint32_t>(format.size()), args...);
  hqLogWriteText(logger, level, 0, __LINE__, __FILE__, formatted, nullptr);
}

// A TRACE record: the header with the reference, then a label and value per chosen parameter.
void writeTrace(Logger* logger, std::string_view head, CompRef* ref, const Named& n,
                const ArgCell* args, bool outputs, bool mask) {
  std::u16string header = text(head, n, "():");
  const char16_t* formatted =
      hqLogFormat(logger, header.c_str(), static_cast<uint32_t>(header.size()), ref);
  if (!formatted) return;
  std::u16string line = formatted;
  // args runs parallel to the parameters; a CALL record lists inputs and a RETURN record outputs,
  // with RUX_ARG_LOCAL ones left out of both.
  for (size_t i = 0; i < n.m.paramCount(); ++i)
    if (n.m.params[i].kind != RUX_ARG_LOCAL && ruxArgIsOutput(n.m.params[i].kind) == outputs)
      ruxTraceValue(&line, n.m.params[i], args[i], mask);
  hqLogWriteText(logger, LOG_TRACE, 0, __LINE__, __FILE__, line.c_str(), nullptr);
}

bool hasTraceForms(const RuxMethodDesc& m) { return m.paramCount() > 0; }

void traceCall(CallCtx* ctx, CompRef* ref, const Named& n, const ArgCell* args, bool mask) {
  Logger* app = ctx->appLogger;
  if (n.m.trace == RuxTraceForm::kHidden && hqLogGate(app, LOG_TRACE))
    return write(app, LOG_TRACE, "Rux CALL ", n, "(): - sensitive parameters hidden", ref);
  if (n.m.trace == RuxTraceForm::kFull && hasTraceForms(n.m) && hqLogGate(app, LOG_TRACE))
    return writeTrace(app, "Rux CALL ", ref, n, args, false, mask);
  write(app, LOG_DEBUG, "Rux CALL ", n, "()", ref);
}

void traceReturn(CallCtx* ctx, CompRef* ref, const Named& n, const ArgCell* args, Status result,
                 bool mask) {
  Logger* app = ctx->appLogger;
  if (result != HQ_OK) {
    // The error text word holds a terminated UTF-16 text, or 0.
    const auto* error = reinterpret_cast<const char16_t*>(ctx->exceptionText);
    // A failed call shows no parameter values, whatever its trace form; a null error text goes
    // with length 0.
    uint32_t length = 0;
    while (error && error[length]) ++length;
    return write(app, LOG_DEBUG, "Rux RETURN %d=", n, "(): text=%.*s",
                 static_cast<int32_t>(result), ref, static_cast<int>(length), error);
  }
  if (n.m.trace == RuxTraceForm::kHidden && hqLogGate(app, LOG_TRACE))
    return write(app, LOG_TRACE, "Rux RETURN 0=", n, "(): - sensitive parameters hidden", ref);
  if (hasTraceForms(n.m) && hqLogGate(app, LOG_TRACE))
    return writeTrace(app, "Rux RETURN 0=", ref, n, args, true, mask);
  write(app, LOG_DEBUG, "Rux RETURN 0=", n, "()", ref);
}

// The gate of gated slots.
Status gate(const RuxClassBinding& binding, CallCtx* ctx, CompRef* ref, const Named& n) {
  // Starts at 0, so the call goes on only if authorizeCall sets it.
  uint8_t admitted = 0;
  Status status = ctx->session->authorization()->authorizeCall(ctx, &admitted, ctx->session);
  if (!admitted) {
    if (binding.logsRefusals()) {
      uint32_t length = 0;
      const char16_t* user = ctx->session->userName(&length);
      write(binding.classApp(), LOG_WARN, "Rux call refused, caller not authorized: ", n,
            "() by %.*s", ref, static_cast<int>(length), user);
    }
    return HQ_RC_NOT_AUTHORIZED;
  }
  // Admitted but with an error: the error is posted and kept as the result code, and
  // failCallStatus gives the status to answer.
  if (status == HQ_OK) return HQ_OK;
  hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, status);
  ctx->resultCode = status;
  return ctx->callStatus->failCallStatus(ctx, status);
}

// Input arrays the method never receives null: the cells get an empty one, freed after the call.
Status fillEmptyArrays(CallCtx* ctx, const RuxMethodDesc& m, ArgCell* args, bool* made) {
  for (size_t i = 0; i < m.paramCount(); ++i) {
    if (!m.params[i].emptyWhenNull || args[i].value.array) continue;
    if (Status status = hqRuxNewArray(ctx, m.params[i].element, 0, &args[i].value.array))
      return status;
    // Set only after the array exists, so when a later one fails, the cleanup frees exactly the
    // arrays made here and none that were passed in.
    made[i] = true;
  }
  return HQ_OK;
}

void freeEmptyArrays(CallCtx* ctx, const RuxMethodDesc& m, ArgCell* args, const bool* made) {
  for (size_t i = 0; i < m.paramCount(); ++i)
    if (made[i]) {
      hqRuxFreeArray(ctx, m.params[i].element, args[i].value.array);
      args[i].value.array = nullptr;
    }
}

// value.out points at the caller's variable; it is that variable that becomes null, so a failed
// call leaves no stale pointer in it.
void nullOutputs(const RuxMethodDesc& m, ArgCell* args) {
  for (size_t i = 0; i < m.paramCount(); ++i)
    if (m.params[i].nulledOnFailure() && args[i].value.out)
      *static_cast<void**>(args[i].value.out) = nullptr;
}

}  // namespace

Status ruxClassSkeleton(const RuxClassBinding& binding, uint32_t slot, CompRef* ref,
                        CallCtx* ctx, ArgCell* args) {
  const Named n{binding.description().name, binding.description().methods[slot]};
  const RuxMethodDesc& m = n.m;
  // Gated before the loggers are swapped, so a refusal has nothing to put back and writes neither
  // ARM records nor a CALL trace.
  if (m.gate)
    if (Status refused = gate(binding, ctx, ref, n)) return refused;

  Logger* savedApp = ctx->appLogger;
  Logger* savedArm = ctx->armLogger;
  const RuxMethodDesc* savedMetadata = ctx->classMetadata;
  ctx->appLogger = binding.appLogger(slot);
  ctx->armLogger = binding.armLogger(slot);
  Status result = HQ_OK;
  uint64_t handle = 0;
  // All false from the start: freeEmptyArrays also runs when a logger was missing and no array was
  // made.
  bool made[kRuxMaxParams] = {};
  void* component = nullptr;
  if (!ctx->appLogger || !ctx->armLogger) {
    result = HQ_RC_NO_LOGGER;
  } else {
    handle = ruxArmStart(ctx->armLogger);
    result = fillEmptyArrays(ctx, m, args, made);
  }
  // Read once: the traces of this call mask identities or not, whatever happens meanwhile.
  bool mask = false;
  if (result == HQ_OK) {
    mask = binding.masksIdentities(ref);
    traceCall(ctx, ref, n, args, mask);
    ctx->classMetadata = &m;
    // A null component skips leave and the RETURN trace below, which is why the early record is
    // written here.
    if (!(component = binding.enter(ref))) {
      result = HQ_RC_NO_INSTANCE;
      write(ctx->appLogger, LOG_DEBUG, "Rux RETURN (early) %d=", n, "()",
            static_cast<int32_t>(result), ref);
    } else {
      // Faults are not caught here: a fault inside an implementation ends the process.
      RuxCallFigures figures(m.stub == RuxStubVariant::kActivity ? ref->serverInfo : nullptr);
      // figures ends with this block, so the call stops counting as active once run returns,
      // before the stop record and the RETURN trace.
      result = binding.run(component, ctx, slot, args);
    }
  }
  ruxArmStop(ctx->armLogger ? ctx->armLogger : savedArm, handle);
  if (result != HQ_OK) nullOutputs(m, args);
  freeEmptyArrays(ctx, m, args, made);
  if (component) {
    // The component is let go before the RETURN text is built, so formatting does not prolong the
    // lock; the trace needs only ref.
    binding.leave(component, ctx);
    traceReturn(ctx, ref, n, args, result, mask);
  }
  // Only this result puts the earlier metadata back; after others the context keeps naming the
  // method that ran.
  if (result == kException) ctx->classMetadata = savedMetadata;
  // Only now, since traceReturn reads the slot's logger from the context.
  ctx->appLogger = savedApp;
  ctx->armLogger = savedArm;
  return result;
}

}  // namespace hq
