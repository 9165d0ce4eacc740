// The whole command line of a launched server by its mode: standard options, the client's
// locale, the server parameters joined into "objectserverparms", the application's options, the
// definition's environment and, for a plain server, the client socket.
#include <string>

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/option_list.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/launch/launch_client.h"
#include "hatcher/launch/children/child_proof.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/children/child_texts.h"
#include "hatcher/launch/cmdline/cmdline.h"
#include "hatcher/launch/launch_service.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The joined text is split again by its quotes, which is why shtcCmdLineServerParms refuses a
// value holding a single quote.
constexpr uint32_t kJoinFlags = SHTC_JOIN_SINGLE_QUOTES | SHTC_JOIN_EQUALS;

// The three lists while a line is being built. Any of them may be null until a step makes it, and
// the build owns them all until handOverLists stores or destroys them.
struct Lists {
  OptionList* cmd;
  OptionList* env;
  OptionList* extra;
};

// Moves the lists out of the child, so that each has one owner and a failed build leaves no
// pointer to a destroyed list behind. Entries the child already had stay in the lists, and the
// build adds to them.
Lists takeLists(ChildRec* child) {
  Lists lists{child->cmdList, child->envList, child->extraList};
  child->cmdList = child->envList = child->extraList = nullptr;
  return lists;
}

// Ends every build and passes its status through. Failure needs no clearing of the child's fields,
// since takeLists already set them to null.
Status handOverLists(ChildRec* child, Lists& lists, Status status) {
  if (status == HQ_OK) {
    child->cmdList = lists.cmd;
    child->envList = lists.env;
    child->extraList = lists.extra;
    return HQ_OK;
  }
  for (OptionList* list : {lists.cmd, lists.env, lists.extra})
    if (list) shtcOptionListDestroy(list);
  return status;
}

// "objectserver", and "objectserverparms" from the joined parameters and the definition's own
// parameter text.
Status addObjectServer(LaunchService* service, Lists& lists) {
  // Joins what the extra list holds at this moment, so every server parameter has to be set before
  // this runs; one added later would miss the command line.
  ServerDef* def = service->definition();
  MemPool* pool = service->configuration()->pool;
  Status status = shtcOptionSet(lists.cmd, u"objectserver", 12, SHTC_GROUP_STANDARD, 0, 0, nullptr, 0);
  char16_t* joined = nullptr;
  uint64_t length = 0;
  if (status == HQ_OK && lists.extra) status = shtcOptionJoin(lists.extra, pool, kJoinFlags, &joined, &length);
  if (status != HQ_OK) return status;
  std::u16string text(joined ? joined : u"", length);
  if (joined) pool->hqPoolFree(joined);
  // The definition's text goes in as it stands, behind a space and without quoting. With nothing
  // joined, "X Y" gives " X Y", 4 units long.
  if (def->objectServerParms) text.append(u" ").append(def->objectServerParms, def->objectServerParmsLength);
  if (text.empty()) return HQ_OK;
  return shtcOptionSet(lists.cmd, u"objectserverparms", 17, SHTC_GROUP_STANDARD, 0, 0, text.data(),
                       static_cast<uint32_t>(text.size()));
}

Status addNumber(OptionList* list, const char16_t* name, uint64_t value) {
  std::u16string digits;
  // Takes the last digit first and puts each next one in front: 8591 grows as "1", "91", "591",
  // "8591". The test comes after the body so that 0 gives "0" rather than an empty value.
  do digits.insert(digits.begin(), u'0' + value % 10); while ((value /= 10) != 0);
  return shtcOptionSet(list, name, textLength(name), nullptr, 0, 0, digits.data(),
                       static_cast<uint32_t>(digits.size()));
}

// Needs a list that exists. A definition without settings leaves its count unchanged, which
// buildPlain relies on when it decides about the client socket.
Status addEnvironment(LaunchService* service, OptionList* env) {
  ServerDef* def = service->definition();
  Status status = HQ_OK;
  for (int32_t i = 0; status == HQ_OK && i < def->environmentCount; ++i) {
    const EnvSetting& setting = def->environment[i];
    status = shtcOptionSet(env, setting.name, setting.nameLength, nullptr, 0, 0, setting.value,
                           setting.valueLength);
  }
  return status;
}

// The socket of the client, when nothing else gives the server its environment.
Status addClientSocket(LaunchService* service, ChildRec* child, Lists& lists) {
  HatcherState* state = service->configuration()->hatcher;
  // A child without a connection counts as one without a socket. Descriptor 0 is valid, so only
  // negative values are refused, and the cast below cannot wrap.
  int socket = child->connection ? child->connection->childSocket() : -1;
  if (socket < 0) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_LAUNCH_FAILED, child->serverName,
               shtcShownUser(state, child->userName));
    return SHTC_E_CLIENT_SOCKET;
  }
  return addNumber(lists.env, u"ZEL_SOCKET", static_cast<uint64_t>(socket));
}

// The launch's proof, which the server gives back when it connects back. In the environment only
// (a command line is readable by every local user) and never written to a log.
Status addProof(HatcherConfig* config, ChildRec* child, Lists& lists) {
  // The shared modes may get here without an environment list. One made here is stored in lists at
  // once, so handOverLists frees it if a later step fails.
  if (!lists.env && !(lists.env = shtcOptionListCreate(config, SHTC_OPTLIST_UPPER_NAMES, 0)))
    return HQ_E_NOMEM;
  char16_t text[SHTC_PROOF_TEXT_LENGTH];
  shtcProofText(child->proof, text);
  return shtcOptionSet(lists.env, SHTC_PROOF_VARIABLE, textLength(SHTC_PROOF_VARIABLE), nullptr, 0,
                       SHTC_OPT_SECRET | SHTC_OPT_NOT_JOINED, text, SHTC_PROOF_TEXT_LENGTH);
}

// Wider than the test in addMetaOptions, which takes SHTC_SOURCE_METADATA alone.
bool fromMetadata(const HatcherState* state) {
  return state->sourceKind == SHTC_SOURCE_METADATA_DEFAULT || state->sourceKind == SHTC_SOURCE_METADATA;
}

// The metadata connection of every mode's line, for a configuration from the metadata server.
Status addMetaOptions(LaunchService* service, ChildRec* child, Lists& lists) {
  HatcherConfig* config = service->configuration();
  if (config->hatcher->sourceKind != SHTC_SOURCE_METADATA) return HQ_OK;
  // The cell is declared before the context bound to it and so outlives it; the context lasts
  // until the options are set.
  RuxFactoryCell cell = shtcMetadataFactoryCell(config);
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) return bound.status();
  // The lists go by address because either may still be null and be made by the call.
  return shtcCmdLineMetaOptions(service, bound.get(), child->userName, &lists.cmd, &lists.env);
}

Status buildPlain(LaunchService* service, ChildRec* child, Lists& lists, bool handed) {
  HatcherConfig* config = service->configuration();
  Status status = shtcCmdLineStdOptions(service, &lists.cmd);
  if (status == HQ_OK) status = addMetaOptions(service, child, lists);
  uint32_t localeLength = 0;
  const char16_t* locale = child->connection ? child->connection->locale(&localeLength) : nullptr;
  if (status == HQ_OK && locale)
    status = shtcOptionSet(lists.cmd, u"locale", 6, SHTC_GROUP_CLIENT, 0, 0, locale, localeLength);
  if (status == HQ_OK) status = shtcCmdLineServerParms(service, child, &lists.extra);
  if (status == HQ_OK) status = addObjectServer(service, lists);
  // Set directly on the command line after the join, so these options do not become part of
  // "objectserverparms".
  if (status == HQ_OK) status = shtcCmdLineAppOptions(service, child, lists.cmd);
  if (status == HQ_OK && !lists.env && !(lists.env = shtcOptionListCreate(config, SHTC_OPTLIST_UPPER_NAMES, 2)))
    status = HQ_E_NOMEM;
  if (status == HQ_OK) status = addEnvironment(service, lists.env);
  // Has to come before addProof, whose entry would make the count nonzero and suppress the socket
  // every time. One setting from the definition is enough to do so: the count is then 1 and
  // ZEL_SOCKET is left out.
  if (status == HQ_OK && handed && lists.env->count == 0 && !fromMetadata(config->hatcher))
    status = addClientSocket(service, child, lists);
  if (status == HQ_OK) status = addProof(config, child, lists);
  return status;
}

// Multi-user and pooled servers: the server parameters of their own, no client texts.
Status buildShared(LaunchService* service, ChildRec* child, Lists& lists, bool multiUser) {
  // Unlike buildPlain, this adds neither the definition's environment nor the application's
  // options.
  Status status = shtcCmdLineStdOptions(service, &lists.cmd);
  if (status == HQ_OK) status = addMetaOptions(service, child, lists);
  if (status == HQ_OK) status = shtcCmdLineServerParms(service, child, &lists.extra);
  if (status == HQ_OK && multiUser) {
    status = shtcOptionSet(lists.extra, u"multiuser", 9, nullptr, 0, 0, nullptr, 0);
    // The port is read from the child here, so it must be chosen before the line is built.
    if (status == HQ_OK) status = addNumber(lists.extra, u"port", child->port);
  } else if (status == HQ_OK) {
    status = shtcOptionSet(lists.extra, u"sspool", 6, nullptr, 0, 0, nullptr, 0);
  }
  // Both modes get this, and like the settings above it must be in the extra list before
  // addObjectServer joins it.
  if (status == HQ_OK)
    status = shtcOptionSet(lists.extra, u"zellangrunas", 12, nullptr, 0, 0, u"client", 6);
  if (status == HQ_OK) status = addObjectServer(service, lists);
  if (status == HQ_OK) status = addProof(service->configuration(), child, lists);
  return status;
}

}  // namespace

Status shtcCmdLineBuild(LaunchService* service, ChildRec* child) {
  Lists lists = takeLists(child);
  // The build runs as an argument, so it is finished before handOverLists starts. Both take lists
  // by reference; a copy could be made before the build and miss the lists it creates.
  return handOverLists(child, lists, buildPlain(service, child, lists, true));
}

Status shtcCmdLineBuildRedirected(LaunchService* service, ChildRec* child) {
  Lists lists = takeLists(child);
  // False leaves out only the client socket step; the rest of the line is built as for a plain
  // server.
  return handOverLists(child, lists, buildPlain(service, child, lists, false));
}

Status shtcCmdLineMultiUser(LaunchService* service, ChildRec* child) {
  Lists lists = takeLists(child);
  return handOverLists(child, lists, buildShared(service, child, lists, true));
}

Status shtcCmdLinePooled(LaunchService* service, ChildRec* child) {
  Lists lists = takeLists(child);
  return handOverLists(child, lists, buildShared(service, child, lists, false));
}

}  // namespace hq
