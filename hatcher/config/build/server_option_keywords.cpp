#include "hatcher/config/build/server_option_keywords.h"

#include <iterator>

#include "hq/text.h"

namespace hq {
namespace {

constexpr uint32_t kKnown = SHTC_SERVER_OPTION_KNOWN;
constexpr uint32_t kFlag = SHTC_SERVER_OPTION_KNOWN | SHTC_SERVER_OPTION_FLAG;
constexpr uint32_t kRefused = SHTC_SERVER_OPTION_KNOWN | SHTC_SERVER_OPTION_REFUSED;
constexpr uint32_t kRefusedFlag = kFlag | SHTC_SERVER_OPTION_REFUSED;

constexpr KeywordRow row(const char16_t* name, uint32_t id, uint32_t kind, const KeywordRow* nested = nullptr,
                         int32_t nestedCount = 0) {
  return KeywordRow{name, textLength(name), id, kind, 1, nested, nestedCount};
}

template <size_t N>
constexpr KeywordRow dictionary(const char16_t* name, uint32_t id, const KeywordRow (&words)[N]) {
  return row(name, id, HQ_TV_DICTIONARY, words, static_cast<int32_t>(N));
}

constexpr KeywordRow kLoginPolicies[] = {row(u"deny", 0, HQ_TV_STRING), row(u"restrict", 1, HQ_TV_STRING)};
constexpr KeywordRow kEncryptionLevels[] = {
    row(u"Credentials", 1, HQ_TV_STRING), row(u"Everything", 2, HQ_TV_STRING), row(u"None", 0, HQ_TV_STRING)};
constexpr KeywordRow kProtocols[] = {row(u"Bridge", 0, HQ_TV_STRING), row(u"COM", 1, HQ_TV_STRING)};
constexpr KeywordRow kRunAs[] = {row(u"client", 0, HQ_TV_STRING), row(u"server", 1, HQ_TV_STRING)};
constexpr KeywordRow kSelfTests[] = {
    row(u"types", 0, HQ_TV_STRING),   row(u"workspace", 1, HQ_TV_STRING), row(u"session", 2, HQ_TV_STRING),
    row(u"zelfile", 3, HQ_TV_STRING), row(u"isvl", 4, HQ_TV_STRING),      row(u"iflt", 5, HQ_TV_STRING)};

}  // namespace

// Only the names are checked; the kinds and words describe each option for whoever reads it.
const KeywordRow shtcServerOptionKeywords[] = {
    dictionary(u"ANONYMOUSLOGINPOLICY", kRefused, kLoginPolicies),
    row(u"APPLEVEL", kKnown, HQ_TV_INTEGER),
    row(u"AUTHCACHE", kFlag, HQ_TV_BOOLEAN),
    row(u"BSTRS", kFlag, HQ_TV_BOOLEAN),
    row(u"CD", kKnown, HQ_TV_STRING),
    dictionary(u"CEL", kKnown, kEncryptionLevels),
    row(u"CID", kKnown, HQ_TV_INTEGER),
    row(u"CLASSDEFINITIONS", kKnown, HQ_TV_STRING),
    row(u"CLASSFACTORY", kKnown, HQ_TV_STRING),
    dictionary(u"CLIENTENCRYPTIONLEVEL", kKnown, kEncryptionLevels),
    row(u"CLSID", kKnown, HQ_TV_STRING),
    row(u"COMALTCLSID", kKnown, HQ_TV_STRING),
    row(u"COMAPPID", kKnown, HQ_TV_STRING),
    row(u"COMRELAXEVENTSECURITY", kFlag, HQ_TV_BOOLEAN),
    row(u"CRADLE", kFlag, HQ_TV_BOOLEAN),
    row(u"DELAYCONN", kFlag, HQ_TV_BOOLEAN),
    row(u"DNSMATCH", kKnown, HQ_TV_STRING),
    row(u"DNSNAME", kKnown, HQ_TV_STRING),
    row(u"IGNORETRANSCODEERROR", kFlag, HQ_TV_BOOLEAN),
    row(u"ITE", kFlag, HQ_TV_BOOLEAN),
    row(u"FROMQLX", kFlag, HQ_TV_BOOLEAN),
    row(u"FROMSTD", kFlag, HQ_TV_BOOLEAN),
    row(u"FROMHQ", kFlag, HQ_TV_BOOLEAN),
    row(u"GUESTCHECKS", kRefusedFlag, HQ_TV_BOOLEAN),
    row(u"GRID", kFlag, HQ_TV_BOOLEAN),
    row(u"HOSTKNOWNBY", kKnown, HQ_TV_STRING),
    row(u"INSTANTIATE", kFlag, HQ_TV_BOOLEAN),
    row(u"RUXLEVEL", kKnown, HQ_TV_INTEGER),
    row(u"JCBP", kKnown, HQ_TV_INTEGER),
    row(u"JNLADMIN", kFlag, HQ_TV_BOOLEAN),
    row(u"JNLARRELM", kKnown, HQ_TV_INTEGER),
    row(u"JNLANYARRELM", kKnown, HQ_TV_INTEGER),
    row(u"JNLDELTHR", kKnown, HQ_TV_INTEGER),
    row(u"JNLDELWIN", kKnown, HQ_TV_INTEGER),
    row(u"JNLLINEMAX", kKnown, HQ_TV_INTEGER),
    row(u"JNLREDWIN", kKnown, HQ_TV_INTEGER),
    row(u"JNLSTRMAX", kKnown, HQ_TV_INTEGER),
    row(u"JNLTRACE", kFlag, HQ_TV_BOOLEAN),
    row(u"KEEPALIVE", kKnown, HQ_TV_INTEGER),
    row(u"LAZYDISCONNECTION", kFlag, HQ_TV_BOOLEAN),
    row(u"LB", kFlag, HQ_TV_BOOLEAN),
    row(u"LBCONFIG", kKnown, HQ_TV_STRING),
    row(u"LOCKSERVER", kFlag, HQ_TV_BOOLEAN),
    row(u"LOG", kKnown, HQ_TV_STRING),
    row(u"LOGFILE", kKnown, HQ_TV_STRING),
    row(u"METAAUTOINIT", kFlag, HQ_TV_BOOLEAN),
    row(u"MULTIUSER", kFlag, HQ_TV_BOOLEAN),
    row(u"NEWHOST", kKnown, HQ_TV_STRING),
    row(u"NOAUTHCACHE", kFlag, HQ_TV_BOOLEAN),
    row(u"NOBSTRS", kFlag, HQ_TV_BOOLEAN),
    row(u"NOMETAAUTOINIT", kFlag, HQ_TV_BOOLEAN),
    row(u"NOKVROPTS", kFlag, HQ_TV_BOOLEAN),
    row(u"NOPREASSIGNMENT", kFlag, HQ_TV_BOOLEAN),
    row(u"NOSECURITY", kRefusedFlag, HQ_TV_BOOLEAN),
    row(u"SRVHATCH", kFlag, HQ_TV_BOOLEAN),
    row(u"PB", kFlag, HQ_TV_BOOLEAN),
    row(u"PELEVEL", kKnown, HQ_TV_INTEGER),
    row(u"PORT", kKnown, HQ_TV_INTEGER),
    row(u"PREASSIGNMENT", kFlag, HQ_TV_BOOLEAN),
    dictionary(u"PROTOCOL", kKnown, kProtocols),
    row(u"RECON", kFlag, HQ_TV_BOOLEAN),
    row(u"RESOURCE", kKnown, HQ_TV_STRING),
    dictionary(u"ZELLANGRUNAS", kKnown, kRunAs),
    row(u"SECURITY", kRefusedFlag, HQ_TV_BOOLEAN),
    dictionary(u"SELFTEST", kKnown, kSelfTests),
    row(u"SELFZELFILE", kKnown, HQ_TV_STRING),
    row(u"SERVER", kRefused, HQ_TV_STRING),
    row(u"SERVERCOMPONENT", kKnown, HQ_TV_STRING),
    row(u"SERVICE", kKnown, HQ_TV_STRING),
    row(u"SESSLIFEIGNOREREF", kFlag, HQ_TV_BOOLEAN),
    row(u"SHAREDINSTANCE", kFlag, HQ_TV_BOOLEAN),
    row(u"SINGLEINSTANCE", kFlag, HQ_TV_BOOLEAN),
    row(u"SPAWNED", kFlag, HQ_TV_BOOLEAN),
    row(u"SPH", kKnown, HQ_TV_STRING),
    row(u"SPP", kKnown, HQ_TV_INTEGER),
    row(u"SSPOOL", kFlag, HQ_TV_BOOLEAN),
    row(u"STANDALONE", kRefusedFlag, HQ_TV_BOOLEAN),
    row(u"THREADSMAX", kKnown, HQ_TV_INTEGER),
    row(u"THREADSMIN", kKnown, HQ_TV_INTEGER),
    row(u"THREADSMORE", kKnown, HQ_TV_INTEGER),
    row(u"THREADSSTACKSIZE", kKnown, HQ_TV_INTEGER),
    row(u"THREADSTIMEOUT", kKnown, HQ_TV_INTEGER),
    row(u"TIMEOUTSECONDS", kKnown, HQ_TV_INTEGER),
    row(u"TMAX", kKnown, HQ_TV_INTEGER),
    row(u"TMIN", kKnown, HQ_TV_INTEGER),
    row(u"TMORE", kKnown, HQ_TV_INTEGER),
    row(u"TRUSTZELPEER", kKnown, HQ_TV_STRING),
    row(u"TZELPEER", kKnown, HQ_TV_STRING),
    row(u"TSTACKSIZE", kKnown, HQ_TV_INTEGER),
    row(u"TTIMEOUT", kKnown, HQ_TV_INTEGER),
    row(u"VALIDATE", kFlag, HQ_TV_BOOLEAN),
    row(u"V8ERRORTEXT", kFlag, HQ_TV_BOOLEAN),
    row(u"WAITHINT", kKnown, HQ_TV_INTEGER),
};
const int32_t shtcServerOptionKeywordCount = static_cast<int32_t>(std::size(shtcServerOptionKeywords));
static_assert(std::size(shtcServerOptionKeywords) == 93);

}  // namespace hq
