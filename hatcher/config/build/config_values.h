// How the build reads the values of configuration attributes: ports, Boolean settings, service
// names, and the texts of duplicates and refusals.
#pragma once

#include <cstdint>

#include "hq/mem_pool.h"
#include "hq/status.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

struct HatcherState;

// The port a value names. A value outside 1..65535 is refused rather than cut to 16 bits, where
// it would become another port (70000 would listen on 4464), and 0 names no port: a listener
// asked for port 0 is given one the system picks.
bool shtcPortFromValue(const TypedValue* value, uint16_t* port);

// Whether a Boolean setting is on. A setting without a value is off: the LDIF source admits a
// "zelVerbose:" line without one. A text value is read as the words true, yes or 1.
bool shtcValueIsTrue(const TypedValue* value);

// The port of a service name through the state's socket service; HQ_E_VALUE_NOT_FOUND when there
// is no socket service.
Status shtcServicePort(HatcherState* state, const char16_t* service, uint64_t length, uint16_t* port);

// A NUL-terminated pool copy of a value's text (the empty text for a value without one); null
// when memory ran out.
char16_t* shtcValueTextCopy(MemPool* pool, const TypedValue* value);

// Replaces an owned text by a copy of the value's text; with compareFirst an equal text (ignoring
// case) is kept. The replaced text goes back to the pool, so a definition updated again and again
// does not grow its pool. A value without text changes nothing.
Status shtcReplaceText(MemPool* pool, const TypedValue* value, uint8_t compareFirst, char16_t** dst,
                       uint64_t* length);

// A value's text as message arguments: its length as int and the text ("" when none).
inline int argLength(const TypedValue* value) { return value && value->text ? int(value->textLength) : 0; }
inline const char16_t* argText(const TypedValue* value) { return value && value->text ? value->text : u""; }

}  // namespace hq
