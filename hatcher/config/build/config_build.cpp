/*
 * Builds a hatcher's configuration from the loaded definitions, then tidies it in a separate pass.
 * build() runs its steps in a fixed order: choose the hatcher's own definition, read its
 * connections and attributes into the configuration and a local HatcherSettings, load the
 * extensions, open the hatcher's own ports, and last admit the server definitions. The first
 * failing step ends the build with its status, and build() undoes nothing that earlier steps
 * stored or opened. shtcConfigPostLoad works on the resulting logical servers and reports only
 * through the log.
 */
#include "hatcher/config/build/config_build.h"

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/build/config_values.h"
#include "hatcher/config/build/hatcher_settings.h"
#include "hatcher/config/build/operator_password.h"
#include "hatcher/config/build/own_definition.h"
#include "hatcher/config/build/server_admission.h"
#include "hatcher/config/build/usage_version.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/option_reference.h"
#include "hatcher/config/pool_record.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/core/start/listen_port_table.h"
#include "hq/hqruxpeb.h"
#include "hq/text.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Goes to the trace dump in build() together with a literal count of 2, so another id here needs
// that count raised as well.
constexpr uint32_t kSecretIds[] = {SHTC_ATTR_OPERATOR_PASSWORD, SHTC_ATTR_PASSWORD};
constexpr uint64_t kUsableMajor = 9;
constexpr uint64_t kUsableMinorLimit = 40;

// Adds the general build message after whatever the step reported and hands the status back
// unchanged, so a caller can return the result directly. build() uses it from the extension step
// on; earlier failures return without this message.
Status failed(StatusSink* sink, Status status) {
  hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_SRVUPDATE_223);
  return status;
}

// Step 3: the chosen definition and the host name the hatcher goes by.
Status noteOwnDefinition(HatcherConfig* config, const TypedOptionGroup* own, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  config->ownDefinitionFound = 1;
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_CONFBUILD_224, int(own->nameLength), own->name ? own->name : u"");
  // A definition without a name is accepted and leaves ownDefinitionName and its length as they
  // were.
  if (own->name) {
    config->lbStart.ownDefinitionName = poolTextCopy(config->pool, own->name, own->nameLength);
    if (!config->lbStart.ownDefinitionName) {
      hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_NOMEM);
      return HQ_E_NOMEM;
    }
    config->lbStart.ownDefinitionNameLength = own->nameLength;
  }
  // Without a configured host name the first local name is used; a state that knows no local
  // name leaves the configuration without one rather than read past its list.
  const char16_t* host = state->hostName;
  uint64_t hostLength = state->hostName ? uint64_t(state->hostNameLength) : 0;
  if (!host && state->hostNameCount > 0) {
    host = state->hostNames[0];
    hostLength = uint64_t(state->hostNameLengths[0]);
  }
  // Having no host name at all is not an error; the build goes on with config->hostName unset.
  if (!host) return HQ_OK;
  config->hostName = poolTextCopy(config->pool, host, hostLength);
  if (!config->hostName) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, HQ_E_NOMEM);
    return HQ_E_NOMEM;
  }
  config->hostNameLength = hostLength;
  return HQ_OK;
}

// Only the first algorithm counts, compared without regard to case: "aes, RC4" passes, "RC4, AES"
// does not, and an empty list fails.
bool isAes(const EncryptionSettings& settings) {
  return settings.algorithmCount > 0 &&
         hqStrEqualNoCase16(settings.algorithms[0].name, uint64_t(settings.algorithms[0].length), u"AES", 3);
}

// Step 7: hqruxsam and hqruxpeb, loaded by the first build of a process whose hosting program did
// not load them itself.
Status loadExtensions(HatcherState* state, StatusSink* sink) {
  if (state->listener) return HQ_OK;
  constexpr char16_t kListener[] = u"hqruxsam";
  constexpr char16_t kRuntime[] = u"hqruxpeb";
  // The 8 here and in the calls below is the length of either extension name in characters,
  // without the terminator.
  auto* listener = static_cast<ListenerService*>(state->kernel->hqExtLoad(kListener, 8, sink));
  if (!listener) return HQ_E_EXT_NOT_FOUND;
  uint64_t major = 0, minor = 0, third = 0;
  Status status = listener->listenerVersion(&major, &minor, &third);
  // The numbers are compared only if the version query succeeded; otherwise its own status goes on
  // to the release below.
  if (status == HQ_OK && (major != kUsableMajor || minor > kUsableMinorLimit)) {
    hqSinkPostMsg(sink, HQ_SEV_INFO, HQ_MSG_EXT_VERSION_FOUND, 8, kListener, uint32_t(major), uint32_t(minor),
                  uint32_t(third));
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_MSG_EXT_UNUSABLE, 8, kListener);
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_EXT_INCOMPATIBLE);
    status = HQ_E_EXT_INCOMPATIBLE;
  }
  // Both a failed query and an unusable version end here. The listener is given back and
  // state->listener stays null, so a later build tries the load again.
  if (status != HQ_OK) {
    listener->release();
    return status;
  }
  state->listener = listener;
  state->serverRuntime = state->kernel->hqExtLoad(kRuntime, 8, sink);
  return state->serverRuntime ? HQ_OK : HQ_E_EXT_NOT_FOUND;
}

// Step 8: a usage version from 2.0.0 on cannot be served.
Status checkUsageVersion(HatcherConfig* config, const TypedOption* option) {
  uint32_t number = 0;
  // When no number can be read the step still succeeds, and config->usageVersion keeps its earlier
  // value.
  if (!readUsageVersion(config->hatcher, option, &number)) return HQ_OK;
  config->usageVersion = number;
  return usageVersionRefused(config->hatcher, SHTC_MSG_CONFBUILD_109, number) ? SHTC_E_CONFBUILD_10A : HQ_OK;
}

// Opens one port for openOwnPorts. The returned ListenPort is not kept, since the caller looks it
// up again by number; a failure adds a warning naming the hatcher and passes the status on.
Status openOwnPort(HatcherConfig* config, uint16_t port, const char16_t* service, uint32_t kind, uint8_t flags,
                   StatusSink* sink) {
  HatcherState* state = config->hatcher;
  ListenPort* listenPort = nullptr;
  Status status = shtcListenPortOpen(state, port, service, kind, flags, &listenPort, sink);
  if (status)
    HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_MSG_CONFBUILD_106, state->hatcherNameLength,
               state->hatcherName ? state->hatcherName : u"");
  return status;
}

// Step 9: the balance, operator and UUID ports; the first two are the hatcher's own, which no
// server definition may use.
Status openOwnPorts(HatcherConfig* config, StatusSink* sink) {
  // A port number of 0 means the port is not configured, here and for the two ports below, and is
  // skipped without error.
  if (config->balancePort) {
    if (Status status = openOwnPort(config, config->balancePort, config->balanceService, HQ_PROTO_BRIDGE, 0, sink))
      return status;
  }
  if (config->operatorPort) {
    // Runs before the port is opened, so if the default password cannot be settled the operator
    // port stays closed.
    if (Status status = shtcOperatorPasswordDefault(config, sink)) return status;
    const uint32_t kind = config->disableTelnet ? HQ_PROTO_BRIDGE : HQ_PROTO_OPERATOR;
    if (Status status = openOwnPort(config, config->operatorPort, config->operatorService, kind,
                                    SHTC_PORT_OPTION_OPERATOR, sink))
      return status;
  }
  if (config->uuidPort) {
    if (Status status = openOwnPort(config, config->uuidPort, config->uuidService, HQ_PROTO_UUID, 0, sink))
      return status;
  }
  // Marking waits until the ports are open, because it looks up their entries by number. A port of
  // 0 is passed over, and the UUID port is deliberately not in the list.
  for (uint16_t port : {config->balancePort, config->operatorPort})
    if (ListenPort* own = port ? shtcListenPortFind(config, port) : nullptr) own->ownPort = 1;
  return HQ_OK;
}

// Step 12: every server meant for this hatcher: those the definition references, else every
// server definition (dependent hatchers are named and passed over).
Status admitServers(HatcherConfig* config, const HatcherSettings& settings, StatusSink* sink) {
  const int32_t nameCount = int32_t(settings.logicalNames.size());
  TypedValue** names = nameCount ? const_cast<TypedValue**>(settings.logicalNames.data()) : nullptr;
  // The presence of the option decides, not its contents: a reference option with zero values
  // admits no server and does not fall back to the full list.
  if (const TypedOption* refs = settings.serverRefs) {
    for (int32_t i = 0; i < refs->valueCount; ++i) {
      const TypedOptionGroup* group = shtcReferencedGroup(refs->values[i]);
      // A reference that leads to no group is skipped, and the remaining ones are still admitted.
      if (!group) continue;
      if (Status status = shtcServerDefAdmit(config, group, nameCount, names, nullptr, 0, sink)) return status;
    }
    return HQ_OK;
  }
  Logger* logger = config->hatcher->logger;
  // The list ends at a null entry, and a null list counts as empty.
  for (TypedOptionGroup** groups = config->lbStart.definitions; groups && *groups; ++groups) {
    const TypedOptionGroup* group = *groups;
    // A dependent hatcher is only logged here; the next test then passes it over like any other
    // group that is not a server.
    if (group->id == SHTC_GROUP_DEPENDENT_HATCHER)
      HQ_LOG_MSG(logger, LOG_INFO, SHTC_MSG_CONFBUILD_203, int(group->nameLength), group->name ? group->name : u"");
    if (group->id != SHTC_GROUP_SERVER) continue;
    if (Status status = shtcServerDefAdmit(config, group, nameCount, names, nullptr, 0, sink)) return status;
  }
  return HQ_OK;
}

// Tells build() whether to read the hatcher's connections; for other source kinds that step is
// skipped and only the attributes are read.
bool isMetadata(uint32_t sourceKind) {
  return sourceKind == SHTC_SOURCE_METADATA_DEFAULT || sourceKind == SHTC_SOURCE_METADATA;
}

Status build(HatcherConfig* config, StatusSink* sink) {
  HatcherState* state = config->hatcher;
  HQ_LOG_MSG(state->logger, LOG_INFO, SHTC_MSG_CONFBUILD_21B);
  if (hqLogGate(state->logger, LOG_TRACE))
    hqTypedOptionSetLog(config->lbStart.definitions, HQ_MSG_OPTSET_GROUP, HQ_MSG_OPTSET_OPTION, 2, kSecretIds,
                        state->logger, LOG_TRACE);
  TypedOptionGroup* own = nullptr;
  if (Status status = shtcOwnDefinitionSelect(config, sink, &own)) return status;
  if (Status status = noteOwnDefinition(config, own, sink)) return status;
  HatcherSettings settings;
  if (isMetadata(state->sourceKind)) {
    if (Status status = shtcHatcherConnectionsRead(config, own, &settings, sink)) return status;
  }
  if (Status status = shtcHatcherAttributesRead(config, own, &settings, sink)) return status;
  // Checked before the extensions are loaded and any port is opened, so a refusal here leaves
  // neither behind from this build.
  if (state->encryptFips && !isAes(config->operatorEncryption)) {
    HQ_LOG_MSG(state->logger, LOG_ERROR, SHTC_MSG_CONFBUILD_25A, state->hatcherNameLength,
               state->hatcherName ? state->hatcherName : u"", int(own->nameLength), own->name ? own->name : u"");
    return SHTC_E_CONFBUILD_259;
  }
  if (Status status = loadExtensions(state, sink)) return failed(sink, status);
  if (Status status = checkUsageVersion(config, settings.usageVersion)) return failed(sink, status);
  if (Status status = openOwnPorts(config, sink)) return failed(sink, status);
  // With access security on, a set operatorPasswordMark ends the build. By now the hatcher's own
  // ports are open, but no server definition has been admitted.
  if (state->accessSecurity && config->operatorPasswordMark) {
    hqSinkPostMsg(sink, HQ_SEV_ERROR, SHTC_MSG_CONFBUILD_225);
    return failed(sink, SHTC_MSG_CONFBUILD_225);
  }
  if (Status status = shtcUuidNodeDerive(config, settings.uuidNode, sink)) return failed(sink, status);
  if (Status status = admitServers(config, settings, sink)) return failed(sink, status);
  return HQ_OK;
}

}  // namespace

Status shtcConfigBuild(HatcherConfig* config, StatusSink* sink) { return build(config, sink); }

void shtcConfigPostLoad(HatcherConfig* config) {
  Logger* logger = config->hatcher->logger;
  // The header has no increment because i moves only past entries that stay. With A (2 servers), B
  // (0) and C (1), A is kept, B is removed at index 1, C is then examined at index 1, and the loop
  // ends at i = 2 with a count of 2.
  for (int32_t i = 0; i < config->logicalServerCount;) {
    LogicalServerDef* ls = config->logicalServers[i];
    // A pooled logical server with no port bank is marked unusable but not dropped for that; it
    // goes only if it has no servers either, and then both warnings are logged.
    if (ls->pooled && config->portBankCount == 0) {
      ls->usable = 0;
      HQ_LOG_MSG(logger, LOG_WARN, SHTC_MSG_POSTLOAD_327, int(ls->nameLength), ls->name ? ls->name : u"",
                 int(ls->idLength), ls->id ? ls->id : u"");
    }
    if (ls->serverCount > 0) {
      ++i;
      continue;
    }
    HQ_LOG_MSG(logger, LOG_WARN, SHTC_MSG_POSTLOAD_21E, int(ls->nameLength), ls->name ? ls->name : u"",
               int(ls->idLength), ls->id ? ls->id : u"");
    shtcConfigRemoveLogicalServer(config, ls);  // the entry now at i is examined next
  }
}

}  // namespace hq
