// The LDIF configuration source: a file of records read into a TypedOptionSet for the build.
#pragma once

#include <cstdint>

#include "hatcher/config/ldif/ldif_drop.h"
#include "hq/logger.h"
#include "hq/mem_pool.h"
#include "hq/status.h"
#include "hq/stream.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherConfig;

// What a reading of records gives: the groups collected (a null-terminated array from the pool,
// or null when none) and their count, also when the reading ended with a failure.
struct LdifDefinitions {
  TypedOptionGroup** set = nullptr;
  int32_t count = 0;
  uint32_t lineCount = 0;
  LdifDrops drops;  // the lines skipped and records dropped, in the order read
  // The first hatcher record dropped: the line it began on (0: none) and why.
  LdifDrop droppedHatcher;
};

// Reads every record of stream into groups from pool. Bad records are logged and dropped; only a
// read or decoding failure or a lack of memory ends the reading with a status.
Status shtcLdifReadRecords(Stream* stream, MemPool* pool, Logger* logger, LdifDefinitions* out);

// The load driver's entry: opens the state's configuration file through hqfileio, reads it and
// leaves the groups as the state's pending definitions (also after a failure, as far as read),
// and what it left out in config->ldifDrops when that is set.
Status shtcLdifLoad(HatcherConfig* config);

}  // namespace hq
