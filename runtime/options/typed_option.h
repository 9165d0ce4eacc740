// An option node: a keyword's canonical name and id with its parsed values, owning everything it
// points to (all from one pool).
#pragma once

#include <cstdint>

#include "hq/mem_pool.h"
#include "hq/nls.h"
#include "hq/status_sink.h"
#include "runtime/options/keyword_table.h"
#include "runtime/options/typed_value.h"

namespace hq {

struct TypedOption {
  char16_t* name;        // NUL-terminated copy of the row's name (its spelling, not the caller's)
  uint64_t nameLength;
  uint32_t id;
  int32_t valueCount;
  TypedValue** values;
};

// Builds one node for name = valueText (valueLength units): the row is found without regard to
// case (with resolveAlias, an alias row gives way to its primary row), the value is unquoted when
// it is wrapped in a pair of the same quote, copied and parsed. A Flag row takes no value.
// Failures free whatever was built and, with a status sink, are posted with severity 4.
Status hqTypedOptionParse(Locale* numberParser, MemPool* pool, const KeywordRow* rows, int32_t count,
                          const char16_t* name, uint64_t nameLength, const char16_t* valueText,
                          uint64_t valueLength, uint32_t resolveAlias, uint32_t* outHadValue,
                          TypedOption** outOption, StatusSink* statusSink);

}  // namespace hq
