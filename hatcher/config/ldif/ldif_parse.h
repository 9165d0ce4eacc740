// shtcLdifParse: one logical line of an LDIF-style configuration file turned into an option.
#pragma once

#include <cstdint>

#include "hatcher/config/ldif/ldif_drop.h"
#include "hatcher/config/ldif/ldif_line_reader.h"
#include "hq/logger.h"
#include "hq/mem_pool.h"
#include "hq/status.h"
#include "runtime/options/typed_option.h"

namespace hq {

// The reading of one file: its lines, where options are made and where messages go.
struct LdifSource {
  LdifSource(Stream* stream, MemPool* optionPool, Logger* log)
      : lines(stream, log), pool(optionPool), logger(log) {}
  LdifLineReader lines;
  MemPool* pool;
  Logger* logger;
  bool lastLineBlank = false;
  LdifDrops drops;  // beside the WARN lines that say so
};

// What one parse step gives.
struct LdifItem {
  enum Kind { kOption, kEndOfRecord, kBad } kind = kBad;
  TypedOption* option = nullptr;  // kOption only; owned by the caller (from the source's pool)
};

// Reads the next logical line: 0 with an item; HQ_E_NO_MORE at the end of the file or after a
// second blank line; a read failure; HQ_E_CONFIG_BASE64 for a base64 value that does not decode,
// HQ_E_CONFIG_VALUE_NUL for a value holding U+0000 (both logged with the line and attribute);
// HQ_E_NOMEM.
Status shtcLdifParse(LdifSource& source, LdifItem* item);

}  // namespace hq
