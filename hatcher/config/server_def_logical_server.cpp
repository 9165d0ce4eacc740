// Finding or making the logical server of a server definition.
#include "hatcher/config/server_def_logical_server.h"

#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/usage_version.h"
#include "hatcher/config/config_messages.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/metadata/metadata_query.h"
#include "hatcher/config/option_reference.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/launch_service.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Attributes of a logical server object.
enum : uint32_t {
  kName = 4,
  kClassId = 10,
  kTransformRole = 37,
  kBalancingAlgorithm = 39,
  kClusterTimeout = 84,
  kSecurityPackage = 88,
  kEnableSacs = 89,
  kSpn = 96,
  kAuthService = 97,
  kSecurityPackageList = 98,
  kUsageVersion = 105,
  kGridLaunch = 124,
  kServerContextRef = 126,
  kCradle = 127,
  kSsPool = 128,
};
// Both words are 2 without clashing: the first is compared with the subId of the transform role,
// the second with the subId of the authentication service.
constexpr uint32_t kWordLoadBalancing = 2;
constexpr uint32_t kWordMetadata = 2;

// A null a equals nothing, so an attribute without text, or a security package that was not set,
// fails the test instead of being read.
bool equalsNoCase(const char16_t* a, uint64_t aLength, const char16_t* b) {
  return a && hqStrEqualNoCase16(a, aLength, b, textLength(b));
}

// What step 4 gathers from the logical server object.
struct Attributes {
  // A null pointer means that the object lacks the attribute. The pointers borrow the object's own
  // entries, so text that must outlive it has to be copied, which copyText and copyForServer do.
  const TypedOption* name = nullptr;
  const TypedOption* classId = nullptr;
  const TypedOption* transformRole = nullptr;
  const TypedOption* securityPackage = nullptr;
  const TypedOption* enableSacs = nullptr;
  const TypedOption* spn = nullptr;
  const TypedOption* authService = nullptr;
  const TypedOption* packageList = nullptr;
  const TypedOption* usageVersion = nullptr;
  const TypedOption* serverContext = nullptr;
  const TypedOption* clusterTimeout = nullptr;  // the last one
  const TypedOption* gridLaunch = nullptr;      // the last one
  bool gridAlgorithm = false;                   // every occurrence decides again
  bool cradle = false;
  bool ssPool = false;
  bool usageKnown = false;
  uint32_t usageNumber = 0;
  bool refused = false;                         // usage version too new
};

// Carries one call's arguments through the steps below. A non-zero update means that values of an
// earlier reading may be in place: the steps then compare, release and clear where a first reading
// just sets. The ok flag and the sink belong to the caller.
struct Reader {
  HatcherConfig* config;
  HatcherState* state;
  ServerDef* def;
  uint8_t update;
  uint8_t* ok;
  StatusSink* sink;
  MemPool* pool;
  Logger* logger;

  // Reports that an attribute occurs again; which occurrence wins is decided by scan. A kept
  // option without text is reported with an empty one, and a repeated authentication service goes
  // to the state's sink as a message of its own instead of to the log.
  void duplicate(const TypedOption* kept, const TypedOption* again) {
    const TypedValue* value = firstValue(kept);
    const char16_t* keptText = value && value->text ? value->text : u"";
    uint64_t keptLength = value && value->text ? value->textLength : 0;
    if (again->id == kUsageVersion) keptText = again->name, keptLength = again->nameLength;
    if (again->id == kAuthService) {
      hqSinkPostMsg(state->sink, HQ_SEV_INFO, SHTC_MSG_CONFBUILD_220, int(again->nameLength), again->name,
                    int(keptLength), keptText);
      return;
    }
    shtcLogDuplicate(logger, again->name, again->nameLength, keptText, keptLength);
  }

  // The first UsageVersion decides whether the server may be served at all.
  void checkUsageVersion(Attributes& found) {
    // A version that is missing, has no text or cannot be parsed refuses nothing: usageKnown stays
    // false and readRoles then leaves the logical server's version as it is. Only a version that
    // parses and is not servable sets refused.
    const TypedValue* value = firstValue(found.usageVersion);
    if (!state->versions || !value || !value->text) return;
    if (state->versions->parse(value->text, value->textLength, 1, &found.usageNumber) != HQ_OK) return;
    found.usageKnown = true;
    if (servableUsageVersion(found.usageNumber)) return;
    // The number is turned back into text for the message, so the log shows the version as it was
    // understood and not as it was written. The 5 in the message call is the length of "2.0.0".
    char16_t text[11] = {};
    uint64_t length = 0;
    state->versions->format(found.usageNumber, text, 11, &length, 1);
    HQ_LOG_MSG(logger, LOG_ERROR, SHTC_MSG_AUTH_10B, int(length), text, 5, u"2.0.0");
    found.refused = true;
  }

  // One pass over the object's entries, with two ways through the switch. Cases that end in
  // continue have dealt with the option themselves and move on to the next entry; cases that end
  // in break leave the address of a field in first, and the code after the switch applies the rule
  // that the first occurrence wins.
  Attributes scan(const TypedOptionGroup* object) {
    Attributes found;
    for (int32_t i = 0; i < object->entryCount; ++i) {
      const TypedOption* option = object->entries[i];
      if (!option) continue;
      const TypedOption** first = nullptr;
      switch (option->id) {
        case kBalancingAlgorithm: {
          const TypedValue* value = firstValue(option);
          // Assigned, not or-ed: with two occurrences of which just the first says "hqpickgrid",
          // the result is false.
          found.gridAlgorithm = value && equalsNoCase(value->text, value->textLength, u"hqpickgrid");
          continue;
        }
        case kClusterTimeout: found.clusterTimeout = option; continue;
        case kGridLaunch: found.gridLaunch = option; continue;
        case kCradle: found.cradle = true; continue;
        case kSsPool: found.ssPool = true; continue;
        case kSpn:
          // Unlike the attributes handled after the switch, a repeated principal name is reported
          // and then replaces the one before it.
          if (found.spn) duplicate(found.spn, option);
          found.spn = option;
          continue;
        case kName: first = &found.name; break;
        case kClassId: first = &found.classId; break;
        case kTransformRole: first = &found.transformRole; break;
        case kSecurityPackage: first = &found.securityPackage; break;
        case kEnableSacs: first = &found.enableSacs; break;
        case kAuthService: first = &found.authService; break;
        case kSecurityPackageList: first = &found.packageList; break;
        case kUsageVersion: first = &found.usageVersion; break;
        case kServerContextRef: first = &found.serverContext; break;
        default: continue;
      }
      if (*first) {
        duplicate(*first, option);
        continue;
      }
      *first = option;
      // The option has to be stored first, because checkUsageVersion reads it from
      // found.usageVersion.
      if (option->id == kUsageVersion) checkUsageVersion(found);
      // Once refused, the remaining entries are not read, so the other fields of found may be
      // incomplete; the caller must test refused before it uses them.
      if (found.refused) return found;
    }
    return found;
  }

  // Copies value's text into *text unless an update finds it equal already.
  template <class Length>
  Status copyText(const TypedOption* option, char16_t** text, Length* length) {
    // An option without text counts as success and leaves *text alone, so a caller that needs to
    // know whether there is a text must look at the pointer afterwards, as readSecurity does.
    const TypedValue* value = firstValue(option);
    if (!value || !value->text) return HQ_OK;
    if (update && *text && hqStrEqualNoCase16(*text, *length, value->text, value->textLength)) return HQ_OK;
    // The copy is made before the old text is released, so running out of memory leaves the old
    // value in place. The old text is released only in an update; a first reading comes here just
    // for a record that makeLogicalServer has newly made.
    char16_t* copy = poolTextCopy(pool, value->text, value->textLength);
    if (!copy) return HQ_E_NOMEM;
    if (update) poolRelease(pool, *text);
    *text = copy;
    *length = Length(value->textLength);
    return HQ_OK;
  }
};

// Identifiers are compared without regard to case, so "a5x" finds "A5X". Null means that the
// configuration does not have the logical server yet.
LogicalServerDef* findById(HatcherConfig* config, const char16_t* id, uint64_t idLength) {
  for (int32_t i = 0; i < config->logicalServerCount; ++i) {
    LogicalServerDef* logicalServer = config->logicalServers[i];
    if (hqStrEqualNoCase16(logicalServer->id, logicalServer->idLength, id, idLength)) return logicalServer;
  }
  return nullptr;
}

// Matches by address or by identifier, so a definition also counts as held when another record
// with the same identifier is in the list.
bool holdsServer(const LogicalServerDef* logicalServer, const ServerDef* def) {
  for (int32_t i = 0; i < logicalServer->serverCount; ++i) {
    const ServerDef* other = logicalServer->servers[i];
    if (other == def || hqStrEqualNoCase16(other->id, other->idLength, def->id, def->idLength)) return true;
  }
  return false;
}

// Links both ways, list to definition and definition to logical server. Nothing is linked until
// the array has room, so a failure leaves both sides as they were. It grows in the logical
// server's own pool, which must therefore be set before.
Status appendServer(LogicalServerDef* logicalServer, ServerDef* def) {
  if (!poolArrayGrow(logicalServer->pool, logicalServer->servers, uint64_t(logicalServer->serverCount), 1))
    return HQ_E_NOMEM;
  logicalServer->servers[logicalServer->serverCount++] = def;
  def->logicalServer = logicalServer;
  return HQ_OK;
}

// The configuration's array gets its room first, so that entering the finished record at the end
// cannot fail. On return the record is already in the configuration, which is why a later failure
// has to go through rollBack. The caller posts HQ_E_NOMEM for a null result.
LogicalServerDef* makeLogicalServer(Reader& r, const TypedOptionGroup* object) {
  HatcherConfig* config = r.config;
  if (!poolArrayGrow(config->pool, config->logicalServers, uint64_t(config->logicalServerCount), 1))
    return nullptr;
  auto* logicalServer = poolNew<LogicalServerDef>(config->pool);
  if (!logicalServer) return nullptr;
  logicalServer->id = poolTextCopy(config->pool, object->name, object->nameLength);
  if (!logicalServer->id) {
    config->pool->hqPoolFree(logicalServer);
    return nullptr;
  }
  logicalServer->idLength = object->nameLength;
  logicalServer->pool = config->pool;
  // rollBack destroys the record through this pointer, so it has to be set before the record is
  // handed out.
  logicalServer->destroy = shtcLogicalServerFree;
  config->logicalServers[config->logicalServerCount++] = logicalServer;
  return logicalServer;
}

// Order matters here: the default package list at the end depends on the security package settled
// at the start. An attribute that is absent in an update clears the stored value, while in a first
// reading there is nothing to clear.
Status readSecurity(Reader& r, LogicalServerDef* ls, const Attributes& found) {
  MemPool* pool = r.pool;
  Status status = HQ_OK;
  if (found.securityPackage && !ls->securityPackage) {
    status = r.copyText(found.securityPackage, &ls->securityPackage, &ls->securityPackageLength);
    if (status != HQ_OK) return status;
    // Taken from the pointer and not from the option's presence, because copyText succeeds without
    // a copy when the option has no text.
    ls->hasSecurityPackage = ls->securityPackage ? 1 : 0;
    if (r.update) r.def->changes |= SHTC_SD_CHANGED_SECURITY;
  } else if (!found.securityPackage && r.update && ls->hasSecurityPackage) {
    r.def->changes |= SHTC_SD_CHANGED_SECURITY;
    ls->hasSecurityPackage = 0;
    poolRelease(pool, ls->securityPackage);
    ls->securityPackageLength = 0;
  }
  if (found.spn) {
    status = r.copyText(found.spn, &ls->spn, &ls->spnLength);
    if (status != HQ_OK) return status;
  } else if (r.update) {
    poolRelease(pool, ls->spn);
    ls->spnLength = 0;
  }
  // A list given in the object wins: returning here keeps the default below from replacing it.
  if (found.packageList) return r.copyText(found.packageList, &ls->securityPackageList, &ls->securityPackageListLength);
  if (r.update) {
    poolRelease(pool, ls->securityPackageList);
    ls->securityPackageListLength = 0;
  }
  // With no list in the object, the package "Negotiate" gets the list "Kerberos, NTLM", 14
  // characters long. Any other package, or none, ends here without a list.
  if (!equalsNoCase(ls->securityPackage, ls->securityPackageLength, u"Negotiate")) return HQ_OK;
  ls->securityPackageList = poolTextCopy(pool, u"Kerberos, NTLM", 14);
  ls->securityPackageListLength = ls->securityPackageList ? 14 : 0;
  return ls->securityPackageList ? HQ_OK : HQ_E_NOMEM;
}

// The configuration's clusterCount and sacsCount count logical servers, so they move only when a
// logical server's flag changes. Three readings in a row that all say load balancing raise
// clusterCount by one, at the first; a following update without it lowers it by one again.
void readRoles(Reader& r, LogicalServerDef* ls, const Attributes& found) {
  const TypedValue* role = firstValue(found.transformRole);
  if (role && role->subId == kWordLoadBalancing) {
    if (!ls->isLoadBalanced) {
      ++r.config->clusterCount;
      ls->isLoadBalanced = 1;
      if (r.update) r.def->changes |= SHTC_SD_CHANGED_BALANCING;
    }
  } else if (r.update && ls->isLoadBalanced) {
    r.def->changes |= SHTC_SD_CHANGED_BALANCING;
    --r.config->clusterCount;
    ls->isLoadBalanced = 0;
  }
  const TypedValue* sacs = firstValue(found.enableSacs);
  if (sacs && sacs->value.boolean) {
    if (!ls->usesServerAccessSecurity) ++r.config->sacsCount;
    ls->usesServerAccessSecurity = 1;
  } else if (r.update && ls->usesServerAccessSecurity) {
    --r.config->sacsCount;
    ls->usesServerAccessSecurity = 0;
  }
  const TypedValue* auth = firstValue(found.authService);
  // Anything but the metadata word, a missing attribute included, means host authentication.
  uint32_t service = auth && auth->subId == kWordMetadata ? SHTC_AUTH_METADATA : SHTC_AUTH_HOST;
  // The AuthenticationService statistics item points at authServiceChanged, so an update writes
  // the new text there. The comparison needs the old service and must come before the assignment
  // below.
  if (r.update && ls->authService != service)
    ls->authServiceChanged = service == SHTC_AUTH_METADATA ? u"Metadata" : u"Host";
  ls->authService = service;
  if (found.usageKnown) ls->usageVersion = found.usageNumber;
}

// The application server of a new logical server; HQ_E_NOMEM when it cannot be joined or made.
Status joinAppServer(Reader& r, LogicalServerDef* ls, const Attributes& found) {
  // Without a context in the object the logical server simply has no application server, and that
  // is no error.
  const TypedOptionGroup* context = shtcReferencedGroup(firstValue(found.serverContext));
  if (!context) return HQ_OK;
  HatcherConfig* config = r.config;
  AppServerRec* appServer = nullptr;
  for (int32_t i = 0; i < config->appServerCount && !appServer; ++i)
    if (hqStrEqualNoCase16(config->appServers[i]->id, config->appServers[i]->idLength, context->name,
                           context->nameLength))
      appServer = config->appServers[i];
  if (appServer) {
    // Room is made before either link is set, so a failure leaves the application server's list
    // and ls untouched.
    if (!poolArrayGrow(config->pool, appServer->logicalServers, uint64_t(appServer->logicalServerCount), 1))
      return HQ_E_NOMEM;
    appServer->logicalServers[appServer->logicalServerCount++] = ls;
    ls->appServer = appServer;
    return HQ_OK;
  }
  appServer = poolNew<AppServerRec>(config->pool);
  if (!appServer) return HQ_E_NOMEM;
  appServer->destroy = shtcAppServerFree;
  appServer->pool = config->pool;
  appServer->id = poolTextCopy(config->pool, context->name, context->nameLength);
  appServer->idLength = context->nameLength;
  for (int32_t i = 0; i < context->entryCount; ++i) {
    const TypedOption* option = context->entries[i];
    // The first name entry that has a text is taken; entries without one are passed over and the
    // search goes on.
    if (!option || option->id != kName || appServer->name) continue;
    const TypedValue* name = firstValue(option);
    if (!name || !name->text) continue;
    appServer->name = poolTextCopy(config->pool, name->text, name->textLength);
    appServer->nameLength = name->textLength;
  }
  LockAttrs attrs;
  reinterpret_cast<uint8_t*>(attrs.reserved)[1] = 1;
  appServer->lock = r.state->kernel->hqLockCreate(&attrs, r.sink, nullptr);
  // Both arrays get their room before any link is written, so the three assignments at the end
  // cannot fail halfway.
  bool made = appServer->id && appServer->lock &&
              poolArrayGrow(config->pool, appServer->logicalServers, 0, 1) &&
              poolArrayGrow(config->pool, config->appServers, uint64_t(config->appServerCount), 1);
  if (!made) {
    // Neither the configuration nor ls points at the new record yet, so it can be taken down
    // without unlinking anything.
    poolRelease(config->pool, appServer->logicalServers);
    appServer->destroy(appServer);
    return HQ_E_NOMEM;
  }
  appServer->logicalServers[appServer->logicalServerCount++] = ls;
  config->appServers[config->appServerCount++] = appServer;
  ls->appServer = appServer;
  return HQ_OK;
}

// Steps after the logical server is in hand; a failure here rolls it back.
Status fill(Reader& r, LogicalServerDef* ls, const Attributes& found, bool* posted) {
  *posted = true;
  // While *posted is true, rollBack posts the failing status to the caller's sink; the flag is
  // cleared further down. In a first reading ls is always newly made, while in an update it may be
  // an existing one with earlier values.
  const TypedValue* grid = firstValue(found.gridLaunch);
  uint8_t gridLaunch = grid && grid->value.boolean ? 1 : 0;
  // The grid's algorithm without GridLaunch: the metadata server's extensions may still say so.
  if (found.gridAlgorithm && !gridLaunch) {
    Status status = shtcLogicalServerExtensions(r.config, ls, &gridLaunch);
    if (status != HQ_OK) return status;
  }
  ls->usable = 1;
  // Both signs are needed. With GridLaunch but another algorithm nothing is set here; with the
  // algorithm alone it depends on what the extensions put into gridLaunch. The timeout goes to the
  // server definition, not to the logical server, and is 0 when the object has none.
  if (found.gridAlgorithm && gridLaunch) {
    ls->gridLaunch = 1;
    ls->gridSelected = 1;
    const TypedValue* timeout = firstValue(found.clusterTimeout);
    r.def->availabilityTimeout = timeout ? timeout->value.i32 : 0;
  }
  ls->cradle = found.cradle ? 1 : 0;
  Status status = r.copyText(found.name, &ls->name, &ls->nameLength);
  if (status != HQ_OK) return status;
  // The class is read only for a new logical server. Definitions that join later share this very
  // pointer, so an update leaves it alone.
  if (!r.update && found.classId) {
    status = r.copyText(found.classId, &ls->classId, &ls->classIdLength);
    if (status != HQ_OK) return status;
    ls->pooled = equalsNoCase(ls->classId, ls->classIdLength, SHTC_POOLED_WORKSPACE_CLASS) ? 1 : 0;
  }
  // Either sign makes it pooled, the class or the pool attribute; a match on the class is not
  // undone when the attribute is absent.
  if (!ls->pooled) ls->pooled = found.ssPool ? 1 : 0;
  readRoles(r, ls, found);
  status = readSecurity(r, ls, found);
  if (status != HQ_OK) return status;
  *posted = false;  // joining and growing report no status of their own
  if (!r.update) {
    status = joinAppServer(r, ls, found);
    if (status != HQ_OK) return status;
  }
  // An update usually finds def in the list already; appending it again would list the server
  // twice.
  if (r.update && holdsServer(ls, r.def)) return HQ_OK;
  return appendServer(ls, r.def);
}

// Servers of a grid logical server are launched through the grid launch service.
void chooseGridLauncher(LogicalServerDef* ls, ServerDef* def, uint8_t update) {
  // An update that finds the grid constructor already chosen leaves the flags alone, so
  // SHTC_SD_REMAKE_LAUNCH is raised only when the launcher really changes. A first reading raises
  // it for each grid server.
  if (!ls->gridLaunch || (update && def->launchCtor == oblsGridCreate)) return;
  def->launchCtor = oblsGridCreate;
  def->flags |= SHTC_SD_REMAKE_LAUNCH;
}

// Refuses the definition after a failure with ls in hand. A logical server that was there before
// the call stays in the configuration; only one that this call made is taken out.
void rollBack(Reader& r, LogicalServerDef* ls, Status status, bool posted, bool made) {
  if (posted) hqSinkPostMsg(r.sink, HQ_SEV_ERROR, status);
  if (ls->name && ls->id)
    HQ_LOG_MSG(r.logger, LOG_ERROR, SHTC_MSG_AUTH_33B, int(ls->nameLength), ls->name, int(ls->idLength), ls->id);
  *r.ok = 0;
  if (!made) return;
  // Removed from the configuration before it is destroyed, so the list never holds a pointer to a
  // destroyed record.
  shtcConfigRemoveLogicalServer(r.config, ls);
  ls->destroy(ls);
}

// The server's own copies of the logical server's class and name (step 5).
Status copyForServer(Reader& r, const Attributes& found) {
  // Runs before fill because of the comparison below: def->logicalServerName may be the logical
  // server's own text, which fill may release when it stores a new name.
  ServerDef* def = r.def;
  if (!r.update && found.classId) {
    const TypedValue* value = firstValue(found.classId);
    if (value && value->text) {
      def->classId = poolTextCopy(r.pool, value->text, value->textLength);
      if (!def->classId) return HQ_E_NOMEM;
    }
  }
  const TypedValue* name = firstValue(found.name);
  if (!name || !name->text) return HQ_OK;
  if (r.update && def->logicalServerName &&
      hqStrEqualNoCase16(def->logicalServerName, def->logicalServerNameLength, name->text, name->textLength))
    return HQ_OK;
  // The old pointer is replaced without being released here, since it may be a text shared with
  // the logical server.
  def->logicalServerName = poolTextCopy(r.pool, name->text, name->textLength);
  if (!def->logicalServerName) return HQ_E_NOMEM;
  def->logicalServerNameLength = name->textLength;
  return HQ_OK;
}

}  // namespace

Status shtcServerDefLogicalServer(HatcherConfig* config, ServerDef* def, const TypedOption* refOption,
                                  uint8_t update, uint8_t* ok, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  Reader r{config, state, def, update, ok, sink, config->pool, state->logger};
  const TypedValue* reference = firstValue(refOption);
  // No usable reference is not an error: the definition goes on without a logical server.
  if (!reference || !reference->text) return HQ_OK;
  LogicalServerDef* ls = findById(config, reference->text, reference->textLength);
  // A definition that joins a known logical server does not read the object again; what the
  // earlier reading stored stands for all its servers. An update goes on below even when the
  // logical server is known.
  if (ls && !update) {
    // Shared, not copied: the texts stay the logical server's.
    def->classId = ls->classId;
    def->logicalServerName = ls->name;
    def->logicalServerNameLength = ls->nameLength;
    Status status = appendServer(ls, def);
    if (status != HQ_OK) {
      // Made is false, so the definition is refused while the shared logical server stays.
      rollBack(r, ls, status, false, false);
      return status;
    }
    chooseGridLauncher(ls, def, update);
    return HQ_OK;
  }
  const TypedOptionGroup* object = shtcReferencedGroup(reference);
  if (!object) {
    HQ_LOG_MSG(r.logger, LOG_WARN, SHTC_MSG_AUTH_232, int(def->nameLength), def->name ? def->name : u"",
               int(def->idLength), def->id ? def->id : u"", int(reference->textLength), reference->text);
    return HQ_OK;
  }
  // Scanned before anything is made or copied, so a refused usage version leaves configuration and
  // definition untouched. The refusal shows only in *ok; the status is still HQ_OK.
  Attributes found = r.scan(object);
  if (found.refused) {
    *ok = 0;
    return HQ_OK;
  }
  Status status = copyForServer(r, found);
  if (status != HQ_OK) {
    // No logical server is in hand yet, so there is nothing to roll back. *ok keeps its value
    // here, and the caller must heed the status as well.
    hqSinkPostMsg(sink, HQ_SEV_ERROR, status);
    return status;
  }
  // Remembered now because ls is non-null afterwards in both cases, and rollBack must destroy only
  // what this call made.
  bool made = !ls;
  if (made) ls = makeLogicalServer(r, object);
  if (!ls) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  bool posted = false;
  status = fill(r, ls, found, &posted);
  if (status != HQ_OK) {
    rollBack(r, ls, status, posted, made);
    return status;
  }
  // Has to follow fill, which is where ls->gridLaunch is set.
  chooseGridLauncher(ls, def, update);
  return HQ_OK;
}

}  // namespace hq
