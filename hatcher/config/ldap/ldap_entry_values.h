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
// if the directory had not held it, rather than as a port 0 or an unset word.
Status ldapEntryParseValues(TypedOptionGroup* group, bool verboseMayBeEmpty, MemPool* pool, Logger* logger,
                            StatusSink* sink);

// The option of group with the given id, or null.
TypedOption* ldapEntryOption(TypedOptionGroup* group, uint32_t id);

// Decodes every zelUserPassword value longer than "{base64}" that starts with it (in any case)
// into its own text. A value that does not decode fails with the decoder's status, posted.
Status ldapEntryDecodePasswords(TypedOptionGroup* group, MemPool* pool, StatusSink* sink);

}  // namespace hq
