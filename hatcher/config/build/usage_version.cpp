/*
 * Reads a configured version through the server runtime's number converter and logs those that
 * cannot be served. Both functions fetch the converter from the state on each call.
 */
#include "hatcher/config/build/usage_version.h"

#include "hatcher/config/build/config_text.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/hqruxpeb.h"
#include "runtime/frame/log.h"

namespace hq {
namespace {

constexpr uint32_t kUsageVersionUnits = 12;
constexpr char16_t kUsageVersionRefused[] = u"2.0.0";

ServerNumberConverter* converterOf(HatcherState* state) {
  auto* runtime = static_cast<ServerRuntime*>(state->serverRuntime);
  return runtime ? runtime->numberConverter() : nullptr;
}

}  // namespace

bool readUsageVersion(HatcherState* state, const TypedOption* option, uint32_t* number) {
  ServerNumberConverter* converter = converterOf(state);
  const TypedValue* value = firstValue(option);
  return converter && value && value->text &&
         converter->parse(value->text, uint32_t(value->textLength), 1, number) == HQ_OK;
}

bool usageVersionRefused(HatcherState* state, uint32_t message, uint32_t number) {
  // 1999999 has major 1 and passes; 2000000 has major 2 and is refused.
  if (servableUsageVersion(number)) return false;
  char16_t text[kUsageVersionUnits] = {};
  uint32_t length = 0;
  // No null test here: a number obtained from readUsageVersion implies that a converter exists.
  converterOf(state)->format(number, text, kUsageVersionUnits, HQ_NUMBER_DECIMAL, &length);
  HQ_LOG_MSG(state->logger, LOG_ERROR, message, int(length), text, 5, kUsageVersionRefused);
  return true;
}

}  // namespace hq
