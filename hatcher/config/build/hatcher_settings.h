// The hatcher's own settings, read from its chosen definition into the configuration: its ports,
// the operator password and encryption, the process's network encryption values, and what the
// rest of the build needs (the UUID node, the usage version, the server references and the
// logical names the hatcher serves).
#pragma once

#include <vector>

#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;

struct HatcherSettings {
  const TypedOption* uuidNode = nullptr;      // the first of the connections and the definition
  const TypedOption* usageVersion = nullptr;
  const TypedOption* serverRefs = nullptr;    // the last ServerRefID
  std::vector<TypedValue*> logicalNames;      // distinct, ignoring case
};

// Metadata sources only: the definition's connections (balance, operator, UUID, port bank).
// Failures are posted and end the build.
Status shtcHatcherConnectionsRead(HatcherConfig* config, const TypedOptionGroup* own, HatcherSettings* settings,
                                  StatusSink* sink);

// Every source: the definition's own attributes. Failures are posted (with the build's
// SHTC_MSG_SRVUPDATE_223 where it follows them) and end the build.
Status shtcHatcherAttributesRead(HatcherConfig* config, const TypedOptionGroup* own, HatcherSettings* settings,
                                 StatusSink* sink);

// The UUID node from the kept UUIDNode: exactly 12 hexadecimal digits, the last six bytes of a
// GUID. Failures post SHTC_MSG_CONFBUILD_221 and return it.
Status shtcUuidNodeDerive(HatcherConfig* config, const TypedOption* uuidNode, StatusSink* sink);

}  // namespace hq
