/*
 * Holds the table of server option names that a definition's option text is checked against. Each
 * row carries a name, an id made of the SHTC_SERVER_OPTION bits and a value kind, or a dictionary
 * of the words the option takes. A lookup hands back the row's id, and the checking code reads
 * from it whether the name is known and whether a definition may give it. Changing what is
 * accepted therefore means changing a row here, not the checking code.
 */
#include "hatcher/config/build/server_option_keywords.h"

#include <iterator>

#include "hq/text.h"
#include "runtime/options/keyword_rows.h"

namespace hq {
namespace {

using keyword_rows::canonicalDictionary;
using keyword_rows::canonicalRow;

// Id 1: the option is accepted in a definition and takes a value. The known bit is part of all
// four combinations, because an id without it is reported as an unknown option.
constexpr uint32_t kKnown = SHTC_SERVER_OPTION_KNOWN;
// Id 3 (1 | 2): accepted and without a value. The name check does not look at the flag bit, so 3
// and 1 pass alike; rows with this id also have the boolean kind.
constexpr uint32_t kFlag = SHTC_SERVER_OPTION_KNOWN | SHTC_SERVER_OPTION_FLAG;
// Id 5 (1 | 4): the name is found, but the definition is turned down with the "not allowed"
// message instead of the "unknown" one. Deleting such a row would still refuse the option, only
// with the other message.
constexpr uint32_t kRefused = SHTC_SERVER_OPTION_KNOWN | SHTC_SERVER_OPTION_REFUSED;
constexpr uint32_t kRefusedFlag = kFlag | SHTC_SERVER_OPTION_REFUSED;

// In the word tables the number is the value a word stands for, not a set of option bits as in the
// main table. This one belongs to ANONYMOUSLOGINPOLICY, which is refused whatever its word.
constexpr KeywordRow kLoginPolicies[] = {canonicalRow(u"deny", 0), canonicalRow(u"restrict", 1)};
// Shared by CEL and CLIENTENCRYPTIONLEVEL, so a change here reaches both. The rows stand in name
// order, not in the order of their values: None is last but has value 0.
constexpr KeywordRow kServerEncryptionLevels[] = {
    canonicalRow(u"Credentials", 1), canonicalRow(u"Everything", 2), canonicalRow(u"None", 0)};
// The words of PROTOCOL. As the name check never reads an option's value, a word outside this list
// does not make it fail.
constexpr KeywordRow kServerProtocols[] = {canonicalRow(u"Bridge", 0), canonicalRow(u"COM", 1)};
// The words of ZELLANGRUNAS.
constexpr KeywordRow kRunAs[] = {canonicalRow(u"client", 0), canonicalRow(u"server", 1)};
// The words of SELFTEST, numbered 0 to 5 in row order; a new word in the middle must not shift the
// numbers of the others.
constexpr KeywordRow kSelfTests[] = {
    canonicalRow(u"types", 0),   canonicalRow(u"workspace", 1), canonicalRow(u"session", 2),
    canonicalRow(u"zelfile", 3), canonicalRow(u"isvl", 4),      canonicalRow(u"iflt", 5)};

}  // namespace

// Only the names are checked; the kinds and words describe each option for whoever reads it.
const KeywordRow shtcServerOptionKeywords[] = {
    canonicalDictionary(u"ANONYMOUSLOGINPOLICY", kRefused, kLoginPolicies),
    canonicalRow(u"APPLEVEL", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"AUTHCACHE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"BSTRS", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"CD", kKnown),
    canonicalDictionary(u"CEL", kKnown, kServerEncryptionLevels),
    canonicalRow(u"CID", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"CLASSDEFINITIONS", kKnown),
    canonicalRow(u"CLASSFACTORY", kKnown),
    canonicalDictionary(u"CLIENTENCRYPTIONLEVEL", kKnown, kServerEncryptionLevels),
    canonicalRow(u"CLSID", kKnown),
    canonicalRow(u"COMALTCLSID", kKnown),
    canonicalRow(u"COMAPPID", kKnown),
    canonicalRow(u"COMRELAXEVENTSECURITY", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"CRADLE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"DELAYCONN", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"DNSMATCH", kKnown),
    canonicalRow(u"DNSNAME", kKnown),
    canonicalRow(u"IGNORETRANSCODEERROR", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"ITE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"FROMQLX", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"FROMSTD", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"FROMHQ", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"GUESTCHECKS", kRefusedFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"GRID", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"HOSTKNOWNBY", kKnown),
    canonicalRow(u"INSTANTIATE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"RUXLEVEL", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JCBP", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLADMIN", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"JNLARRELM", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLANYARRELM", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLDELTHR", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLDELWIN", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLLINEMAX", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLREDWIN", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLSTRMAX", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"JNLTRACE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"KEEPALIVE", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"LAZYDISCONNECTION", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"LB", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"LBCONFIG", kKnown),
    canonicalRow(u"LOCKSERVER", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"LOG", kKnown),
    canonicalRow(u"LOGFILE", kKnown),
    canonicalRow(u"METAAUTOINIT", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"MULTIUSER", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"NEWHOST", kKnown),
    canonicalRow(u"NOAUTHCACHE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"NOBSTRS", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"NOMETAAUTOINIT", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"NOKVROPTS", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"NOPREASSIGNMENT", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"NOSECURITY", kRefusedFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"SRVHATCH", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"PB", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"PELEVEL", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"PORT", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"PREASSIGNMENT", kFlag, HQ_TV_BOOLEAN),
    canonicalDictionary(u"PROTOCOL", kKnown, kServerProtocols),
    canonicalRow(u"RECON", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"RESOURCE", kKnown),
    canonicalDictionary(u"ZELLANGRUNAS", kKnown, kRunAs),
    canonicalRow(u"SECURITY", kRefusedFlag, HQ_TV_BOOLEAN),
    canonicalDictionary(u"SELFTEST", kKnown, kSelfTests),
    canonicalRow(u"SELFZELFILE", kKnown),
    canonicalRow(u"SERVER", kRefused),
    canonicalRow(u"SERVERCOMPONENT", kKnown),
    canonicalRow(u"SERVICE", kKnown),
    canonicalRow(u"SESSLIFEIGNOREREF", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"SHAREDINSTANCE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"SINGLEINSTANCE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"SPAWNED", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"SPH", kKnown),
    canonicalRow(u"SPP", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"SSPOOL", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"STANDALONE", kRefusedFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"THREADSMAX", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"THREADSMIN", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"THREADSMORE", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"THREADSSTACKSIZE", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"THREADSTIMEOUT", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"TIMEOUTSECONDS", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"TMAX", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"TMIN", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"TMORE", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"TRUSTZELPEER", kKnown),
    canonicalRow(u"TZELPEER", kKnown),
    canonicalRow(u"TSTACKSIZE", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"TTIMEOUT", kKnown, HQ_TV_INTEGER),
    canonicalRow(u"VALIDATE", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"V8ERRORTEXT", kFlag, HQ_TV_BOOLEAN),
    canonicalRow(u"WAITHINT", kKnown, HQ_TV_INTEGER),
};
// The header declares the array without a size, so other sources cannot take its length themselves
// and have to pass this count along with it. That extern declaration also gives this constant
// external linkage, which a const at namespace scope would otherwise lack.
const int32_t shtcServerOptionKeywordCount = static_cast<int32_t>(std::size(shtcServerOptionKeywords));
// Stops the build when a row is added or lost unnoticed. Whoever changes the number of rows has to
// change 93 here and in the header's comment.
static_assert(std::size(shtcServerOptionKeywords) == 93);

}  // namespace hq
