/*
 * Builds one session option from the hatcher's name and puts it in front of the session's options,
 * after refusing names that would break its quoting.
 */
#include "hatcher/core/start/component_registration.h"

#include <string>
#include <string_view>

#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/config_load.h"
#include "runtime/frame/shims.h"
#include "runtime/tokenizer/option_token.h"

namespace hq {

Status shtcComponentRegister(HatcherState* state, CallCtx* context) {
  if (state->sourceKind != SHTC_SOURCE_METADATA || state->nameGiven) return HQ_OK;
  std::u16string_view name(state->hatcherName, size_t(state->hatcherNameLength));
  // The name stands between apostrophes inside a double-quoted value: it can hold neither.
  if (name.find_first_of(u"'\"") != name.npos) {
    hqSinkPostMsg(context->sink, HQ_SEV_ERROR, HQ_E_INVALID_ARG);
    return HQ_E_INVALID_ARG;
  }
  std::u16string record = u" servercomponent=\"kvtobj:servercomponent?@name='";
  // For the name Main the record is servercomponent="kvtobj:servercomponent?@name='Main'", with a
  // leading blank.
  record.append(name).append(u"'\"");
  return context->session->addOptions(record.data(), uint32_t(record.size()), HQ_OPTTOK_PREPEND,
                                      context->sink);
}

}  // namespace hq
