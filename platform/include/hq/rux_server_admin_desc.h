// ServerAdministration as every server describes it (the Server Hatcher, the cluster classes,
// hqserver): its seven methods in interface order, as slots, and the refusals of a server that is
// not in the state a method needs, which any of them may raise. A class puts the seven slots
// among its own with ruxJoinMethods.
#pragma once

#include <algorithm>
#include <array>

#include "hq/rux_class_desc.h"
#include "hq/status.h"

namespace hq {

inline constexpr std::array<RuxMethodDesc, 7> kRuxServerAdministrationMethods = {{
    {"ServerAdministration.ListClients", "ListClients", true, RuxStubVariant::kPlain,
     RuxTraceForm::kFull,
     {RuxParamDesc{" clients=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      RuxParamDesc{" clientHosts=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_STRING},
      RuxParamDesc{" enterTimes=", RUX_ARG_ARRAY_OUT, RUX_ARRAY_DATE_TIME}}},
    {"ServerAdministration.ResetPerformanceCounters", "ResetPerformanceCounters", true,
     RuxStubVariant::kPlain, RuxTraceForm::kFull, {}},
    {"ServerAdministration.StopServer", "StopServer", true, RuxStubVariant::kPlain,
     RuxTraceForm::kFull, {}},
    {"ServerAdministration.DeferredStopServer", "DeferredStopServer", true,
     RuxStubVariant::kPlain, RuxTraceForm::kFull, {}},
    {"ServerAdministration.PauseServer", "PauseServer", true, RuxStubVariant::kPlain,
     RuxTraceForm::kFull, {}},
    {"ServerAdministration.ContinueServer", "ContinueServer", true, RuxStubVariant::kPlain,
     RuxTraceForm::kFull, {}},
    {"ServerAdministration.CacheFlush", "CacheFlush", true, RuxStubVariant::kPlain,
     RuxTraceForm::kFull, {}},
}};

inline constexpr std::array<RuxExceptionDesc, kRuxMaxOwnExceptions> kRuxServerStateExceptions = {{
    {3, "ruxServerNotRunning", ruxUuidFromText("902BF019-2014-45C9-897A-69E0CD79886D"),
     0x80047069, kRuxAnySlot, HQ_E_RUX_SERVER_NOT_RUNNING},
    {4, "ruxServerNotPaused", ruxUuidFromText("08C58460-573D-4214-B392-A87850FA19CB"), 0x80047070,
     kRuxAnySlot, HQ_E_RUX_SERVER_NOT_PAUSED},
    {5, "ruxServerNotStoppable", ruxUuidFromText("169BE906-71ED-4E19-AB17-66906995119B"),
     0x80047071, kRuxAnySlot, HQ_E_RUX_SERVER_NOT_STOPPABLE},
}};

// The slots of several parts, one after the other.
template <size_t... N>
constexpr std::array<RuxMethodDesc, (N + ...)> ruxJoinMethods(const std::array<RuxMethodDesc, N>&... parts) {
  std::array<RuxMethodDesc, (N + ...)> joined{};
  size_t next = 0;
  ((std::copy(parts.begin(), parts.end(), joined.begin() + next), next += N), ...);
  return joined;
}

}  // namespace hq
