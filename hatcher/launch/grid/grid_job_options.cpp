// The job a grid launch submits: the grid information and session of the launch, the grid's own
// options, the job name, the argument text, the job's environment and the hosts it may run on.
//
// The argument text becomes the job's argv (split at blanks, double quotes grouping), so it is
// readable by anyone who lists the grid's jobs or a node's processes: secret options travel in the
// job's environment only, and an option that the splitting would turn into more than its name and
// its value is refused rather than joined.
#include <cstring>

#include "balancer/model/lb_server.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/logical_server_def.h"
#include "hatcher/config/option_list.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/logged_failure.h"
#include "hatcher/launch/grid/grid_job_name.h"
#include "hatcher/launch/grid/obls_grid.h"
#include "hq/rux.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr char16_t kGridOptionsGroup[] = u"Grid Options Set";
constexpr uint64_t kGridOptionsGroupLength = 16;
// A descriptor number of this host: meaningless to a job on another one.
constexpr char16_t kClientSocket[] = u"ZEL_SOCKET";
constexpr uint64_t kClientSocketLength = 10;

// What the job options make; the request takes the argument text, host list and environment at
// the end, and whatever it did not take goes back to the configuration's pool.
struct JobParts {
  MemPool* pool;
  OptionList* gridOptions = nullptr;
  char16_t* joined[3] = {};
  uint64_t joinedLength[3] = {};
  char16_t* arguments = nullptr;
  uint64_t argumentsLength = 0;
  char16_t* hostList = nullptr;
  uint64_t hostListLength = 0;
  GridEnvPair* environment = nullptr;
  uint64_t environmentCount = 0;

  ~JobParts() {
    if (gridOptions) shtcOptionListDestroy(gridOptions);
    for (char16_t*& text : joined) poolRelease(pool, text);
    poolRelease(pool, arguments);
    poolRelease(pool, hostList);
    poolRelease(pool, environment);
  }
};

bool isClientSocket(const OptionEntry& entry) {
  return hqStrEqualNoCase16(entry.name, uint64_t(entry.nameLength), kClientSocket,
                            kClientSocketLength) != 0;
}

// A text the splitting of the argument text keeps whole: no double quote, which would end or begin
// a quoted stretch, and no control character (a tab separates words); blanks only where quotes
// will surround them (a value).
bool keptWhole(const char16_t* text, int32_t length, bool blanksQuoted) {
  for (int32_t i = 0; i < length; ++i) {
    char16_t c = text[i];
    if (c == u'"' || c < 0x20 || c == 0x7f || (c == u' ' && !blanksQuoted)) return false;
  }
  return true;
}

// Leaves secrets and the client socket out of the list's join; refuses an entry the job's argv
// would not keep as one name and one value.
Status screenForJoin(OptionList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    OptionEntry& entry = list->entries[i];
    if ((entry.flags & SHTC_OPT_SECRET) || isClientSocket(entry)) entry.flags |= SHTC_OPT_NOT_JOINED;
    if (entry.flags & SHTC_OPT_NOT_JOINED) continue;
    if (!keptWhole(entry.name, entry.nameLength, false) ||
        (entry.value && !keptWhole(entry.value, entry.valueLength, true)))
      return SHTC_E_LAUNCH_TEXT;
  }
  return HQ_OK;
}

// The grid information of the launch and the child's grid session, which the child keeps until
// its free; either failing is one status whatever the grid said.
Status openSession(GridLaunchService* service, GridChildRec* child, StatusSink* sink) {
  HatcherState* state = child->hatcher;
  Status status = oblsGridQueryInfo(service, child->connection, &child->gridInfo);
  if (status == HQ_OK) {
    child->gridInfoHeld = 1;
    const GridInfo& info = child->gridInfo;
    GridSessionRequest request = gridSessionRequestOf(info);
    request.credential = child->credential;
    GridExtension* grid = service->grid();
    status = grid ? grid->gridSessionOpen(&request, &child->gridSession, sink) : HQ_E_NOT_SUPPORTED;
  }
  if (status == HQ_OK) return HQ_OK;
  HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_GRID_350);
  HQ_LOG_MSG_ERROR(state->logger, LOG_ERROR, SHTC_MSG_GRID_350);
  return SHTC_MSG_GRID_350;
}

Status parseGridOptions(GridLaunchService* service, const GridInfo& info, JobParts& parts) {
  if (!info.options || info.optionsLength == 0) return HQ_OK;
  HatcherState* state = service->configuration()->hatcher;
  parts.gridOptions = shtcOptionListCreate(service->configuration(), SHTC_OPTLIST_NO_MERGE, 0);
  if (!parts.gridOptions) return loggedFailure(state, HQ_E_NOMEM);
  return loggedFailure(state, shtcOptionParse(parts.gridOptions, info.options,
                                       static_cast<uint32_t>(info.optionsLength), kGridOptionsGroup,
                                       kGridOptionsGroupLength, 0));
}

// "/NAME value" for each option of the command line, the environment and the grid, the three
// joined one blank apart; no text at all when they are all empty.
Status joinArguments(HatcherState* state, GridChildRec* child, JobParts& parts) {
  OptionList* lists[3] = {child->cmdList, child->envList, parts.gridOptions};
  uint64_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    if (!lists[i]) continue;
    Status status = screenForJoin(lists[i]);
    if (status == HQ_OK)
      status = shtcOptionJoin(lists[i], parts.pool, SHTC_JOIN_SLASH_PREFIX, &parts.joined[i],
                              &parts.joinedLength[i]);
    if (status != HQ_OK) return loggedFailure(state, status);
    sum += parts.joinedLength[i];
  }
  if (sum == 0) return HQ_OK;
  uint64_t length = sum + 2;
  parts.arguments = static_cast<char16_t*>(parts.pool->hqPoolAlloc((length + 1) * sizeof(char16_t), 0));
  if (!parts.arguments) return loggedFailure(state, HQ_E_NOMEM);
  char16_t* out = parts.arguments;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) *out++ = u' ';
    if (parts.joinedLength[i]) std::memcpy(out, parts.joined[i], parts.joinedLength[i] * sizeof(char16_t));
    out += parts.joinedLength[i];
  }
  *out = u'\0';
  parts.argumentsLength = length;
  return HQ_OK;
}

// Every environment option, secrets included, reaches the job as its environment; the texts stay
// the list's, which lives until the launch ends.
Status exportEnvironment(HatcherState* state, const OptionList* env, JobParts& parts) {
  if (!env || env->count == 0) return HQ_OK;
  parts.environment = static_cast<GridEnvPair*>(
      parts.pool->hqPoolAlloc(uint64_t(env->count) * sizeof(GridEnvPair), HQ_POOL_ZERO));
  if (!parts.environment) return loggedFailure(state, HQ_E_NOMEM);
  for (int32_t i = 0; i < env->count; ++i) {
    const OptionEntry& entry = env->entries[i];
    if (isClientSocket(entry)) continue;
    parts.environment[parts.environmentCount++] =
        GridEnvPair{entry.name, uint64_t(entry.nameLength), entry.value ? entry.value : u"",
                    uint64_t(entry.value ? entry.valueLength : 0)};
  }
  return HQ_OK;
}

// The caller's hosts, else the servers of the load-balancing cluster ("a,b"); a server of a
// logical server that is not balanced has nowhere to go.
Status findHosts(GridLaunchService* service, CallCtx* ctx, const GridChildRec* child, JobParts& parts) {
  HatcherState* state = child->hatcher;
  const char16_t* hosts = child->hostList;
  uint64_t length = child->hostListLength;
  RuxString* names = nullptr;
  LogicalServerDef* logical = service->definition()->logicalServer;
  if (!hosts) {
    if (!logical || !logical->isLoadBalanced || !logical->cluster || !ctx)
      return loggedFailure(state, HQ_E_INVALID_ARG);
    Status status = logical->cluster->lbClusterGetServerNames(ctx, nullptr, &names);
    if (status == HQ_OK && !names) status = HQ_E_INVALID_ARG;
    if (status != HQ_OK) return loggedFailure(state, status);
    hosts = names->text();
    length = names->units();
  }
  parts.hostList = poolTextCopy(parts.pool, hosts, length);
  parts.hostListLength = length;
  if (names) ctx->ctxOps->freeString(ctx, 1, names);
  return parts.hostList ? HQ_OK : loggedFailure(state, HQ_E_NOMEM);
}

void fillDescription(const char16_t* command, const GridChildRec* child, JobParts& parts,
                     GridLaunchRequest* request) {
  GridJobDesc& desc = request->jobDesc;
  desc = GridJobDesc{};
  desc.jobName = child->jobName;
  desc.jobNameLength = child->jobNameLength;
  desc.command = command;
  desc.commandLength = textLength(command);
  desc.arguments = parts.arguments;
  desc.argumentsLength = parts.argumentsLength;
  desc.hostList = parts.hostList;
  desc.hostListLength = parts.hostListLength;
  desc.credential = child->credential;
  desc.environment = parts.environment;
  desc.environmentCount = parts.environmentCount;
  request->jobEnvironment = parts.environment;
  parts.arguments = parts.hostList = nullptr;
  parts.environment = nullptr;
}

void logJob(HatcherState* state, const char16_t* command, const GridChildRec* child,
            const JobParts& parts) {
  Logger* logger = state->logger;
  if (!hqLogGate(logger, LOG_DEBUG)) return;
  HQ_LOG_MSG(logger, LOG_DEBUG, SHTC_MSG_LAUNCH_COMMAND, command);
  for (OptionList* list : {child->cmdList, child->envList, parts.gridOptions})
    if (list) shtcOptionLog(list, logger, LOG_DEBUG, HQ_MSG_OPTSET_OPTION, HQ_MSG_OPTSET_VALUE);
}

}  // namespace

Status oblsGridJobOptions(GridLaunchService* service, CallCtx* ctx, const char16_t* command,
                          GridChildRec* child, StatusSink* sink, GridLaunchRequest* request) {
  HatcherState* state = child->hatcher;
  JobParts parts{service->configuration()->pool};
  Status status = openSession(service, child, sink);
  if (status == HQ_OK) status = parseGridOptions(service, child->gridInfo, parts);
  if (status == HQ_OK) status = oblsGridDefaultJobName(child);
  if (status == HQ_OK) status = joinArguments(state, child, parts);
  if (status == HQ_OK) status = exportEnvironment(state, child->envList, parts);
  if (status == HQ_OK) status = findHosts(service, ctx, child, parts);
  if (status != HQ_OK) return status;
  fillDescription(command, child, parts, request);
  logJob(state, command, child, parts);
  return HQ_OK;
}

}  // namespace hq
