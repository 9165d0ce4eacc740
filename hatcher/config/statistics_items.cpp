// Statistics items of the logical servers: defined once each, registered with the runtime's
// statistics service, removed with their logical server.
#include "hatcher/config/statistics_items.h"

#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hq/text.h"
#include "runtime/clock/clock.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/rux/session_bind.h"

namespace hq {
namespace {

// The total's name is constant text and does not come from the pool, so it must not reach
// removeItems, which releases the names it finds.
constexpr char16_t kTotalName[] = u"LogicalServerName.TotalCount";
constexpr uint32_t kTotalNameLength = 28;
// Makes 25 units: 18 for "LogicalServerName.", up to 6 for the digits and one for the terminator.
constexpr uint64_t kIndexNameBytes = 50;
constexpr Status kAlreadyDefined = 5;  // the service's answer for an item name it holds already

// One item of a logical server: where it sits, how it is named and what it shows.
struct ItemSpec {
  bool counter;             // "Counters", else "Information"
  // Place in the logical server's counters or information array, as counter says; the same number
  // can occur in both.
  uint32_t index;
  const char16_t* suffix;   // null: "LogicalServerName.%u"
  uint32_t descriptionId;
  uint32_t kind;
};

// In the order they are defined.
constexpr ItemSpec kItems[] = {
    {false, SHTC_INFO_LOGICAL_SERVER_NAME, nullptr, SHTC_ITEM_LOGICAL_SERVER_NAME, SHTC_ITEM_TEXT},
    {false, SHTC_INFO_CLASS_IDENTIFIER, u"ClassIdentifier", SHTC_ITEM_CLASS_IDENTIFIER, SHTC_ITEM_TEXT},
    {false, SHTC_INFO_IS_LOAD_BALANCED, u"IsLoadBalanced", SHTC_ITEM_IS_LOAD_BALANCED, SHTC_ITEM_BOOLEAN},
    {false, SHTC_INFO_USES_SERVER_ACCESS_SECURITY, u"UsesServerAccessSecurity",
     SHTC_ITEM_USES_SERVER_ACCESS_SECURITY, SHTC_ITEM_BOOLEAN},
    {false, SHTC_INFO_AUTHENTICATION_SERVICE, u"AuthenticationService", SHTC_ITEM_AUTHENTICATION_SERVICE,
     SHTC_ITEM_TEXT},
    {false, SHTC_INFO_SECURITY_PACKAGE, u"SecurityPackage", SHTC_ITEM_SECURITY_PACKAGE, SHTC_ITEM_TEXT},
    {false, SHTC_INFO_SERVICE_PRINCIPAL_NAME, u"ServicePrincipalName", SHTC_ITEM_SERVICE_PRINCIPAL_NAME,
     SHTC_ITEM_TEXT},
    {false, SHTC_INFO_SECURITY_PACKAGE_LIST, u"SecurityPackageList", SHTC_ITEM_SECURITY_PACKAGE_LIST,
     SHTC_ITEM_TEXT},
    {true, SHTC_COUNTER_UNAUTHORIZED_ACCESSES, u"UnauthorizedAccesses", SHTC_ITEM_UNAUTHORIZED_ACCESSES,
     SHTC_ITEM_COUNT},
    {true, SHTC_COUNTER_LAST_ACCESS_STATUS, u"LastAccessStatus", SHTC_ITEM_LAST_ACCESS_STATUS, SHTC_ITEM_TEXT},
    {true, SHTC_COUNTER_LAST_ACCESS_TIME, u"LastAccessTime", SHTC_ITEM_LAST_ACCESS_TIME, SHTC_ITEM_TIME},
};

StatisticsItem& itemOf(LogicalServerDef* ls, const ItemSpec& spec) {
  return spec.counter ? ls->counters[spec.index] : ls->information[spec.index];
}

const char16_t* categoryOf(bool counter, uint32_t* length) {
  *length = counter ? SHTC_CATEGORY_COUNTERS_LENGTH : SHTC_CATEGORY_INFORMATION_LENGTH;
  return counter ? SHTC_CATEGORY_COUNTERS : SHTC_CATEGORY_INFORMATION;
}

// Where the item's value lives; null for an optional item whose text is not set (not defined).
const void* valueOf(LogicalServerDef* ls, const ItemSpec& spec) {
  // Gives the address of the field and not its content, and the item keeps that address. The field
  // must therefore stay where it is as long as the item is registered. For texts it is the address
  // of the pointer, so a replaced text is reached through the same item.
  if (spec.counter) {
    switch (spec.index) {
      case SHTC_COUNTER_UNAUTHORIZED_ACCESSES: return &ls->unauthorizedAccesses.value;
      case SHTC_COUNTER_LAST_ACCESS_STATUS: return &ls->lastAccessStatus;
      default: return &ls->lastAccessTime;
    }
  }
  switch (spec.index) {
    case SHTC_INFO_LOGICAL_SERVER_NAME: return &ls->name;
    case SHTC_INFO_CLASS_IDENTIFIER: return &ls->classId;
    case SHTC_INFO_IS_LOAD_BALANCED: return &ls->isLoadBalanced;
    case SHTC_INFO_USES_SERVER_ACCESS_SECURITY: return &ls->usesServerAccessSecurity;
    case SHTC_INFO_AUTHENTICATION_SERVICE: return &ls->authServiceChanged;
    // From here on the items are optional. Name and class above always give an address, even while
    // their text is null.
    case SHTC_INFO_SECURITY_PACKAGE: return ls->securityPackage ? &ls->securityPackage : nullptr;
    case SHTC_INFO_SERVICE_PRINCIPAL_NAME: return ls->spn ? &ls->spn : nullptr;
    default: return ls->securityPackageList ? &ls->securityPackageList : nullptr;
  }
}

// The value an item starts with when it is defined.
void initialValue(LogicalServerDef* ls, const ItemSpec& spec) {
  // Items not named here show fields that hold their value before the item is defined, so there is
  // nothing to prepare for them.
  if (spec.counter && spec.index == SHTC_COUNTER_UNAUTHORIZED_ACCESSES) ls->unauthorizedAccesses.value.store(0);
  if (spec.counter && spec.index == SHTC_COUNTER_LAST_ACCESS_STATUS) ls->lastAccessStatus = u"Unknown";
  if (spec.counter && spec.index == SHTC_COUNTER_LAST_ACCESS_TIME) ls->lastAccessTime = hqTimeNow(nullptr);
  if (!spec.counter && spec.index == SHTC_INFO_AUTHENTICATION_SERVICE)
    ls->authServiceChanged = ls->authService == SHTC_AUTH_HOST       ? u"Host"
                             : ls->authService == SHTC_AUTH_METADATA ? u"Metadata"
                                                                     : u"Unknown";
}

Status nameItem(HatcherState* state, LogicalServerDef* ls, uint32_t index, const ItemSpec& spec,
                StatisticsItem& item) {
  uint64_t suffixLength = spec.suffix ? textLength(spec.suffix) : 0;
  // Beside the two names the text needs 14 units for "LogicalServer.", one for the second dot and
  // one for the terminator; 23 leaves some to spare. For a server "Main" and "ClassIdentifier"
  // that is 4 + 15 + 23 = 42 units for a text of 34.
  uint64_t units = spec.suffix ? ls->nameLength + suffixLength + 23 : kIndexNameBytes / sizeof(char16_t);
  // Comes from the state's pool, not the logical server's, and removeItems gives it back there.
  auto* name = static_cast<char16_t*>(state->pool->hqPoolAlloc(units * sizeof(char16_t), 0));
  if (!name) return HQ_E_NOMEM;
  uint64_t length = 0;
  Status status = spec.suffix
                      ? hqSinkFormat(state->sink, u"LogicalServer.%.*s.%.*s", 0, name, units - 1, &length,
                                     int(ls->nameLength), ls->name ? ls->name : u"", int(suffixLength), spec.suffix)
                      : hqSinkFormat(state->sink, u"LogicalServerName.%u", 0, name, units - 1, &length, index);
  if (status != HQ_OK) {
    state->pool->hqPoolFree(name);
    return status;
  }
  name[length] = u'\0';
  // A non-null name is the mark of a defined item: defineItem, anyItem and removeItems all go by
  // it. On the failures above it stays null, so a later call tries again.
  item.name = name;
  item.nameLength = length;
  return HQ_OK;
}

Status defineTotal(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  StatisticsItem& total = state->logicalServerTotalItem;
  // Set before the test for a name, so each call points the total at the count of the
  // configuration it was given, even when the item is registered already.
  total.value = &config->logicalServerCount;
  if (total.name) return HQ_OK;
  total.name = const_cast<char16_t*>(kTotalName);
  total.nameLength = kTotalNameLength;
  total.descriptionId = SHTC_ITEM_LOGICAL_SERVER_TOTAL;
  total.kind = SHTC_ITEM_COUNT;
  Status status = state->statistics->addItem(state->compRef, context, SHTC_CATEGORY_INFORMATION,
                                             SHTC_CATEGORY_INFORMATION_LENGTH, &total);
  // The caller goes on as if nothing had happened, so the failure must not remain in the call
  // context.
  if (status != HQ_OK) context->resultCode = 0;
  return status;
}

// Defines and adds one item; a status the caller must hand back, or 0.
Status defineItem(HatcherState* state, CallCtx* context, LogicalServerDef* ls, uint32_t index,
                  const ItemSpec& spec) {
  StatisticsItem& item = itemOf(ls, spec);
  // Makes repeated calls harmless: only items that are not defined yet are added, for instance
  // those of a new logical server or a principal name set since the last call.
  if (item.name) return HQ_OK;
  const void* value = valueOf(ls, spec);
  if (!value) return HQ_OK;
  // Done before the other fields are filled, since it is the step that can run out of memory. The
  // start value and the address have to be in place before addItem hands the item to the service.
  Status status = nameItem(state, ls, index, spec, item);
  if (status != HQ_OK) return status;
  initialValue(ls, spec);
  item.descriptionId = spec.descriptionId;
  item.kind = spec.kind;
  item.value = value;
  bool counterCell = spec.counter && spec.index == SHTC_COUNTER_UNAUTHORIZED_ACCESSES;
  item.flagA = item.flagB = counterCell ? 1 : 0;
  uint32_t categoryLength = 0;
  const char16_t* category = categoryOf(spec.counter, &categoryLength);
  status = state->statistics->addItem(state->compRef, context, category, categoryLength, &item);
  if (status == HQ_OK) {
    if (counterCell) ls->itemsRegistered = 1;
    return HQ_OK;
  }
  // Index names come from the position in the configuration and are not renewed when positions
  // shift. If the owner of "LogicalServerName.1" has moved to position 0, a new logical server at
  // position 1 meets a name already held. Names with a suffix contain the server's name, and for
  // them the same answer is an error.
  if (!spec.suffix && status == kAlreadyDefined) {
    HQ_LOG_TEXT(state->logger, LOG_TRACE, "Ignoring error adding item %.*s", int(item.nameLength), item.name);
    return HQ_OK;
  }
  context->resultCode = status;
  // When the context has a call status, its answer is what the caller gets in place of the raw
  // status.
  return context->callStatus ? context->callStatus->failCallStatus(context, status) : status;
}

// Tells shtcCountersRemoveLogicalServer whether a call context is needed at all.
bool anyItem(const LogicalServerDef* ls) {
  for (const StatisticsItem& item : ls->counters)
    if (item.name) return true;
  for (const StatisticsItem& item : ls->information)
    if (item.name) return true;
  return false;
}

void removeItems(HatcherState* state, CallCtx* context, StatisticsItem* items, uint32_t count, bool counter) {
  uint32_t categoryLength = 0;
  const char16_t* category = categoryOf(counter, &categoryLength);
  for (uint32_t i = 0; i < count; ++i) {
    StatisticsItem& item = items[i];
    // An item without a name was never defined, such as an optional one whose text was not set.
    if (!item.name) continue;
    if (state->statistics)
      state->statistics->removeItem(state->compRef, context, category, categoryLength, item.name, item.nameLength);
    // Released after the service has dropped the item, because the removal is asked for by this
    // very name. Without the service the name is still given back.
    poolRelease(state->pool, item.name);
    // Clears the name and the value address with it, so the item counts as undefined and could be
    // defined again.
    item = StatisticsItem{};
  }
}

}  // namespace

Status shtcCountersAddLogicalServer(HatcherConfig* config, CallCtx* context) {
  HatcherState* state = config->hatcher;
  if (!state->statistics) return HQ_OK;  // a runtime without the service publishes nothing
  // Trouble with the total is not passed on: the call reports success and defines no items for the
  // logical servers.
  if (defineTotal(config, context) != HQ_OK) return HQ_OK;
  for (int32_t i = 0; i < config->logicalServerCount; ++i) {
    for (const ItemSpec& spec : kItems) {
      Status status = defineItem(state, context, config->logicalServers[i], uint32_t(i), spec);
      // The first failure stops the whole pass. Items added before it stay registered, and a later
      // call passes over them.
      if (status != HQ_OK) return status;
    }
  }
  return HQ_OK;
}

// The call context is bound only when an item is registered: a logical server whose items were
// never defined is torn down without the runtime.
Status shtcCountersRemoveLogicalServer(HatcherState* state, LogicalServerDef* logicalServer) {
  if (anyItem(logicalServer)) {
    CallCtx context{};
    RuxFactoryCell cell;
    Status status = hqRuxSessionBind(&context, HQ_CALL_CTX_SIZE, &cell);
    if (status != HQ_OK) {
      HQ_LOG_MSG(state->logger, LOG_ERROR, status);
      // The items are still registered and point into the logical server, so the caller must not
      // free it after this status.
      return status;
    }
    removeItems(state, &context, logicalServer->counters, SHTC_COUNTER_ITEMS, true);
    removeItems(state, &context, logicalServer->information, SHTC_INFO_ITEMS, false);
    hqRuxCtxEnd(&context);
  }
  // The counter is reset only if its item was registered, which defineItem notes in
  // itemsRegistered for that one item.
  if (logicalServer->itemsRegistered) logicalServer->unauthorizedAccesses.value.store(0);
  logicalServer->itemsRegistered = 0;
  return HQ_OK;
}

}  // namespace hq
