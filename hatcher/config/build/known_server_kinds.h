// KnownServerKinds: the Rux server classes the hatcher knows, with their kind, service name and
// default port; and the class match that decides whether a client asking for one class may be
// given a server of another.
#pragma once

#include <cstdint>

#include "hq/logger.h"

namespace hq {

struct KnownServerKind {
  const char16_t* displayName;  // only a message argument
  const char16_t* classId;      // 36 units
  const char16_t* serviceName;  // where the installation may register the default port
  uint16_t defaultPort;
  uint32_t kind;
};

// The row of a class identifier (compared without regard to case), or null.
const KnownServerKind* shtcKnownServerKindFind(const char16_t* classId, uint64_t length);

// Resolves a service name to a port: 0 and the port, or a failure status.
using ServiceLookupFn = uint32_t (*)(void* context, const char16_t* service, uint32_t length,
                                     uint16_t* port);

// The default port of a class: the row's service name when it resolves, else the row's port;
// 0 when the class is not in the table. A null lookup uses the row's port.
uint16_t shtcKnownServerDefaultPort(const char16_t* classId, uint64_t length, ServiceLookupFn lookup,
                                    void* lookupContext);

// 1 when a client asking for class requested may be given a server of class serverClass.
// Mismatches are logged at ERROR on logger (twice: plain and as an error record).
uint8_t shtcServerClassMatchesClass(Logger* logger, const char16_t* serverClass,
                                    uint64_t serverClassLength, const char16_t* requested,
                                    uint64_t requestedLength);

}  // namespace hq
