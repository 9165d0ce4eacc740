/*
 * Splits a definition's server option text into tokens and looks each name up in the keyword
 * table. Bad names are logged one by one and the walk goes on, so a single run reports them all
 * before the definition is refused.
 */
#include "hatcher/config/build/server_options_check.h"

#include "hatcher/config/build/server_option_keywords.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "runtime/frame/log.h"
#include "runtime/options/keyword_table.h"
#include "runtime/tokenizer/option_token.h"

namespace hq {
namespace {

// Logs one bad option; 0 for a good one.
uint32_t checkName(Logger* logger, const ServerDef* def, const OptionToken* token) {
  uint32_t id = 0;
  Status status = hqKeywordParse(nullptr, token->name, token->nameLength, nullptr, 0, shtcServerOptionKeywords,
                                 shtcServerOptionKeywordCount, 0, &id, nullptr);
  uint32_t msgId = 0;
  // Known is tested first: a failed lookup leaves no usable id. Id 5 passes this test and is
  // caught by the next, id 3 passes both.
  if (status || !(id & SHTC_SERVER_OPTION_KNOWN)) msgId = SHTC_MSG_SERVERDEF_250;
  else if (id & SHTC_SERVER_OPTION_REFUSED) msgId = SHTC_MSG_SERVERDEF_24E;
  if (msgId)
    HQ_LOG_MSG(logger, LOG_WARN, msgId, int(token->nameLength), token->name, int(def->nameLength),
               def->name ? def->name : u"", int(def->idLength), def->id ? def->id : u"");
  return msgId;
}

}  // namespace

Status shtcServerOptionsCheck(HatcherConfig* config, const ServerDef* def) {
  Logger* logger = config->hatcher->logger;
  OptionToken* list = nullptr;
  // A copy of the length: the tokenizer writes where it stopped into it on failure.
  uint32_t length = def->objectServerParmsLength;
  if (Status status = hqOptTokenize(&list, def->objectServerParms, &length, HQ_OPTTOK_PREPEND, config->pool)) {
    HQ_LOG_MSG(logger, LOG_WARN, status);
    HQ_LOG_MSG(logger, LOG_WARN, SHTC_MSG_SERVERDEF_24F, int(def->nameLength), def->name ? def->name : u"",
               int(def->idLength), def->id ? def->id : u"");
    return status;
  }
  bool bad = false;
  for (const OptionToken* token = list; token; token = token->next) {
    // An option without values is still checked once; a bad one with three values is logged three
    // times.
    const int32_t checks = token->valueCount > 0 ? token->valueCount : 1;
    // The call stands left of the || so that it runs even when bad is already true.
    for (int32_t i = 0; i < checks; ++i) bad = checkName(logger, def, token) != 0 || bad;
  }
  hqOptTokListFree(list, config->pool);
  return bad ? HQ_E_SERVER_OPTIONS_REFUSED : HQ_OK;
}

}  // namespace hq
