// The values of a directory entry read through the attribute table: option ids set, each value
// parsed by its attribute's kind.
#pragma once

#include "hq/logger.h"
#include "hq/mem_pool.h"
#include "hq/status.h"
#include "hq/status_sink.h"
#include "runtime/options/typed_option_set.h"

namespace hq {

// Sets every option's id and parses its values. An attribute without values posts
// SHTC_MSG_LDAP_200 and fails with it, except zelVerbose when verboseMayBeEmpty. A value its
// attribute's kind does not accept (a port "abc", a word outside a dictionary) is logged at WARN
// and left out, and an option left without values is left out with it: the entry then reads as
// if the directory had not held it, rather than as a port 0 or an unset word. A value holding
// U+0000 posts HQ_E_LDAP_VALUE_NUL with the entry and attribute and fails with it.
Status ldapEntryParseValues(TypedOptionGroup* group, bool verboseMayBeEmpty, MemPool* pool, Logger* logger,
                            StatusSink* sink);

// The option of group with the given id, or null.
TypedOption* ldapEntryOption(TypedOptionGroup* group, uint32_t id);

// Decodes every zelUserPassword value longer than "{base64}" that starts with it (in any case)
// into its own text. A value that does not decode fails with the decoder's status, posted; one
// that decodes to bytes holding a 0 fails with HQ_E_LDAP_VALUE_NUL, posted.
Status ldapEntryDecodePasswords(TypedOptionGroup* group, MemPool* pool, StatusSink* sink);

}  // namespace hq
