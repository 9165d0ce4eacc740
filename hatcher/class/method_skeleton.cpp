#include "hatcher/class/method_skeleton.h"

#include <string>
#include <string_view>

#include "hatcher/class/call_figures.h"
#include "hatcher/class/component.h"
#include "hatcher/class/component_gate.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/class/trace_values.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

constexpr Status kException = 0xFFFFFFFF;

std::u16string wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// "Rux CALL {compRef:%p}->ServerHatcher::Ping()" and its kin: `head`, the method, `tail`.
std::u16string text(std::string_view head, const RuxMethodDesc& m, std::string_view tail) {
  return wide(head) + u"{compRef:%p}->ServerHatcher::" + wide(m.traceName) + wide(tail);
}

// A record of the method's texts; nothing is built unless the logger takes the level.
void write(Logger* logger, uint32_t level, std::string_view head, const RuxMethodDesc& m,
           std::string_view tail, auto... args) {
  if (!hqLogGate(logger, level)) return;
  std::u16string format = text(head, m, tail);
  const char16_t* formatted =
      hqLogFormat(logger, format.c_str(), static_cast<uint32_t>(format.size()), args...);
  hqLogWriteText(logger, level, 0, __LINE__, __FILE__, formatted, nullptr);
}

// A TRACE record: the header with the reference, then a label and value per chosen parameter.
void writeTrace(Logger* logger, std::string_view head, CompRef* ref, const RuxMethodDesc& m,
                const ArgCell* args, bool outputs, bool mask) {
  std::u16string header = text(head, m, "():");
  const char16_t* formatted =
      hqLogFormat(logger, header.c_str(), static_cast<uint32_t>(header.size()), ref);
  if (!formatted) return;
  std::u16string line = formatted;
  for (size_t i = 0; i < m.paramCount(); ++i)
    if (m.params[i].kind != RUX_ARG_LOCAL && ruxArgIsOutput(m.params[i].kind) == outputs)
      shtcTraceValue(&line, m.params[i], args[i], mask);
  hqLogWriteText(logger, LOG_TRACE, 0, __LINE__, __FILE__, line.c_str(), nullptr);
}

bool hasTraceForms(const RuxMethodDesc& m) { return m.paramCount() > 0; }

void traceCall(CallCtx* ctx, CompRef* ref, const RuxMethodDesc& m, const ArgCell* args,
               bool mask) {
  Logger* app = ctx->appLogger;
  if (m.trace == RuxTraceForm::kHidden && hqLogGate(app, LOG_TRACE))
    return write(app, LOG_TRACE, "Rux CALL ", m, "(): - sensitive parameters hidden", ref);
  if (m.trace == RuxTraceForm::kFull && hasTraceForms(m) && hqLogGate(app, LOG_TRACE))
    return writeTrace(app, "Rux CALL ", ref, m, args, false, mask);
  write(app, LOG_DEBUG, "Rux CALL ", m, "()", ref);
}

void traceReturn(CallCtx* ctx, CompRef* ref, const RuxMethodDesc& m, const ArgCell* args,
                 Status result, bool mask) {
  Logger* app = ctx->appLogger;
  if (result != HQ_OK) {
    // The error text word holds a terminated UTF-16 text, or 0.
    const auto* error = reinterpret_cast<const char16_t*>(ctx->exceptionText);
    uint32_t length = 0;
    while (error && error[length]) ++length;
    return write(app, LOG_DEBUG, "Rux RETURN %d=", m, "(): text=%.*s",
                 static_cast<int32_t>(result), ref, static_cast<int>(length), error);
  }
  if (m.trace == RuxTraceForm::kHidden && hqLogGate(app, LOG_TRACE))
    return write(app, LOG_TRACE, "Rux RETURN 0=", m, "(): - sensitive parameters hidden",
                 ref);
  if (hasTraceForms(m) && hqLogGate(app, LOG_TRACE))
    return writeTrace(app, "Rux RETURN 0=", ref, m, args, true, mask);
  write(app, LOG_DEBUG, "Rux RETURN 0=", m, "()", ref);
}

// The gate of administrative slots. A caller it refuses is recorded on the class logger.
Status gate(const ShtcLoggers& loggers, CallCtx* ctx, CompRef* ref, const RuxMethodDesc& m) {
  uint8_t admitted = 0;
  Status status = ctx->session->authorization()->authorizeCall(ctx, &admitted, ctx->session);
  if (!admitted) {
    uint32_t length = 0;
    const char16_t* user = ctx->session->userName(&length);
    write(loggers.classApp, LOG_WARN, "Rux call refused, caller not authorized: ", m,
          "() by %.*s", ref, static_cast<int>(length), user);
    return HQ_RC_NOT_AUTHORIZED;
  }
  if (status == HQ_OK) return HQ_OK;
  hqSinkPostMsg(ctx->sink, HQ_SEV_ERROR, status);
  ctx->resultCode = status;
  return ctx->callStatus->failCallStatus(ctx, status);
}

bool masksIdentities(const Component* component) {
  return component && component->state && component->state->maskIdentities;
}

// Input arrays the method never receives null: the cells get an empty one, freed after the call.
Status fillEmptyArrays(CallCtx* ctx, const RuxMethodDesc& m, ArgCell* args, bool* made) {
  for (size_t i = 0; i < m.paramCount(); ++i) {
    if (!m.params[i].emptyWhenNull || args[i].value.array) continue;
    if (Status status = hqRuxNewArray(ctx, m.params[i].element, 0, &args[i].value.array))
      return status;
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

void nullOutputs(const RuxMethodDesc& m, ArgCell* args) {
  for (size_t i = 0; i < m.paramCount(); ++i)
    if (m.params[i].nulledOnFailure() && args[i].value.out)
      *static_cast<void**>(args[i].value.out) = nullptr;
}

}  // namespace

Status shtcSkeleton(const ShtcLoggers& loggers, const std::array<ShtcImplementation, 48>& impl,
                    uint32_t slot, CompRef* ref, CallCtx* ctx, ArgCell* args) {
  const RuxMethodDesc& m = kServerHatcherClass.methods[slot];
  if (m.gate)
    if (Status refused = gate(loggers, ctx, ref, m)) return refused;

  Logger* savedApp = ctx->appLogger;
  Logger* savedArm = ctx->armLogger;
  const RuxMethodDesc* savedMetadata = ctx->classMetadata;
  ctx->appLogger = loggers.app[slot];
  ctx->armLogger = loggers.arm[slot];
  Status result = HQ_OK;
  uint64_t handle = 0;
  bool made[kRuxMaxParams] = {};
  Component* component = nullptr;
  if (!ctx->appLogger || !ctx->armLogger) {
    result = HQ_RC_NO_LOGGER;
  } else {
    handle = shtcArmStart(ctx->armLogger);
    result = fillEmptyArrays(ctx, m, args, made);
  }
  // Read once: the traces of this call mask identities or not, whatever happens meanwhile.
  bool mask = false;
  if (result == HQ_OK) {
    mask = masksIdentities(shtcComponentOf(ref));
    traceCall(ctx, ref, m, args, mask);
    ctx->classMetadata = &m;
    if (!(component = shtcComponentEnter(ref))) {
      result = HQ_RC_NO_INSTANCE;
      write(ctx->appLogger, LOG_DEBUG, "Rux RETURN (early) %d=", m, "()",
            static_cast<int32_t>(result), ref);
    } else {
      // Faults are not caught here: a fault inside an implementation ends the process.
      ShtcCallFigures figures(m.stub == RuxStubVariant::kActivity ? ref->serverInfo : nullptr);
      result = impl[slot](component, ctx, args);
    }
  }
  shtcArmStop(ctx->armLogger ? ctx->armLogger : savedArm, handle);
  if (result != HQ_OK) nullOutputs(m, args);
  freeEmptyArrays(ctx, m, args, made);
  if (component) {
    shtcComponentLeave(component);
    traceReturn(ctx, ref, m, args, result, mask);
  }
  if (result == kException) ctx->classMetadata = savedMetadata;
  ctx->appLogger = savedApp;
  ctx->armLogger = savedArm;
  return result;
}

namespace {

class ClassSlots final : public ShtcSlots {
 public:
  Status dispatch(CompRef* ref, CallCtx* ctx, uint32_t slot, const RuxMethodDescriptor*,
                  ArgCell* args) override {
    return shtcSkeleton(loggers, shtcImplementations(), slot, ref, ctx, args);
  }
  ShtcLoggers loggers;
};

ClassSlots classSlots;

}  // namespace

const ShtcLoggers& shtcClassLoggers() { return classSlots.loggers; }

Status shtcClassSlotsStart(LoggerService* service) {
  return shtcLoggersFetch(service, &classSlots.loggers);
}

ShtcSlots* shtcClassSlots() { return &classSlots; }

}  // namespace hq
