/*
 * Walks the null-terminated list of loaded definitions and picks the first hatcher group that fits
 * both the configured name and this machine. Each hatcher group is reduced to a Candidate, its
 * name is tested, and then its host, taken from the group itself or from a referenced connection,
 * is checked for being local. The walk ends at the first match, so definition order decides
 * between several that fit. Without a match the out pointer is not written and the reason is
 * posted to the sink.
 */
#include "hatcher/config/build/own_definition.h"

#include "hatcher/config/build/config_attribute_ids.h"
#include "hatcher/config/build/config_text.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/config_load.h"
#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

// Borrowed pointers into the scanned group's options; a null field means the group gave no such
// attribute with a value before the scan ended.
struct Candidate {
  const TypedOption* name = nullptr;
  const TypedOption* host = nullptr;
  const TypedOption* connections = nullptr;
};

bool hasValues(const TypedOption* option) { return option && option->valueCount > 0; }

Candidate scan(const TypedOptionGroup* group) {
  Candidate c;
  // The scan ends once name and host are known. A connection reference listed after both stays
  // unread, which does no harm because connections are consulted only when host is null.
  for (int32_t i = 0; i < group->entryCount && !(c.name && c.host); ++i) {
    const TypedOption* option = group->entries[i];
    if (!hasValues(option)) continue;
    if (option->id == SHTC_ATTR_NAME && !c.name) c.name = option;
    if ((option->id == SHTC_ATTR_HOST_NAME || option->id == SHTC_ATTR_MACHINE) && !c.host) c.host = option;
    if (option->id == SHTC_ATTR_CONNECTION_REF && !c.connections) c.connections = option;
  }
  return c;
}

bool namePasses(const HatcherState* state, const TypedOptionGroup* group, const Candidate& c) {
  // Without a configured name the name test lets each hatcher group through, and the host alone
  // decides.
  if (!state->hatcherName) return true;
  const TypedValue* name = firstValue(c.name);
  if (name && hqStrEqualNoCase16(name->text, name->textLength, state->hatcherName,
                                 state->hatcherNameLength))
    return true;
  // From metadata, a configured name may also be the group's own name (its object id).
  const bool metadata =
      state->sourceKind == SHTC_SOURCE_METADATA_DEFAULT || state->sourceKind == SHTC_SOURCE_METADATA;
  return metadata && group->name &&
         hqStrEqualNoCase16(group->name, group->nameLength, state->hatcherName,
                            state->hatcherNameLength);
}

// Without a host attribute the host is that of the first referenced Operator connection.
const TypedOption* operatorConnectionHost(const Candidate& c) {
  for (int32_t i = 0; c.connections && i < c.connections->valueCount; ++i) {
    // The raw pointer of a reference value holds the referenced group itself, hence the cast.
    auto* connection = static_cast<const TypedOptionGroup*>(c.connections->values[i]->value.raw.text);
    const TypedValue* protocol = firstValue(findOption(connection, SHTC_ATTR_PROTOCOL));
    if (!protocol) continue;
    // The first Operator connection settles the answer even when it has no host attribute, in
    // which case null is returned. With protocols Bridge, Operator, Operator the second connection
    // is used.
    if (protocol->subId == SHTC_PROTOCOL_OPERATOR) return findOption(connection, SHTC_ATTR_HOST_NAME);
  }
  return nullptr;
}

}  // namespace

Status shtcOwnDefinitionSelect(HatcherConfig* config, StatusSink* sink, TypedOptionGroup** out) {
  HatcherState* state = config->hatcher;
  TypedOptionGroup** groups = config->lbStart.definitions;
  for (int32_t g = 0; groups && groups[g]; ++g) {
    TypedOptionGroup* group = groups[g];
    if (group->id != SHTC_GROUP_HATCHER) continue;
    const Candidate c = scan(group);
    if (!namePasses(state, group, c)) continue;
    const TypedOption* host = c.host ? c.host : operatorConnectionHost(c);
    if (shtcIsLocalHost(config, host, nullptr, nullptr)) {
      *out = group;
      return 0;
    }
    // Reached when the name fits but the host is not this machine. The name can be missing here if
    // none is configured, so the message then gets length 0 and an empty text.
    const TypedValue* name = firstValue(c.name);
    HQ_LOG_MSG(state->logger, LOG_WARN, SHTC_MSG_CONFBUILD_22A, name ? static_cast<int>(name->textLength) : 0,
               name ? name->text : u"");
  }
  // The two cases need separate messages because just one of them takes the name as an argument.
  // The same id is returned to the caller, also when the dropped-record message is posted after
  // it.
  const Status missing = state->hatcherName ? SHTC_MSG_SRVUPDATE_22D : SHTC_MSG_SRVUPDATE_22C;
  if (state->hatcherName)
    hqSinkPostMsg(sink, HQ_SEV_ERROR, missing, state->hatcherNameLength, state->hatcherName);
  else
    hqSinkPostMsg(sink, HQ_SEV_ERROR, missing);
  // A hatcher record the reading dropped is most likely the one that was meant: its line and
  // fault are what mends the file.
  if (config->droppedHatcherWhy)
    hqSinkPostMsg(sink, HQ_SEV_ERROR, HQ_E_HATCHER_RECORD_DROPPED, config->droppedHatcherLine,
                  config->droppedHatcherWhy);
  return missing;
}

}  // namespace hq
