// What a class module's entry reads of its class from the runtime's type library, the same steps
// for every described class: the class is entered in the library its description names, that
// library is found, and the class's entry in it is kept with it.
#pragma once

#include "hq/logger.h"
#include "hq/rux.h"

namespace hq {

// Binds a context through `contexts` (null: the runtime's factory) and reads the class's
// metadata into *out; when the library holds the class and `classApp` takes DEBUG, writes "Rux
// load component metadata - <Class>: majorVersion=..., minorVersion=..., majorUUID=...,
// minorUUID=...". A library without the class leaves out->info null and answers HQ_OK. A context
// that cannot be bound, or a library the runtime does not find, answers its status with *out
// empty: the module then does not load.
Status ruxClassMetadataLoad(const RuxClassDesc& cls, Logger* classApp, RuxFactoryCell* contexts,
                            RuxClassMetadata* out);

}  // namespace hq
