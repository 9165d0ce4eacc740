/*
 * Maps the attribute names of a directory entry to configuration attribute ids and says how each
 * value is read. Attributes whose values come from a fixed set of words refer to one of the small
 * dictionaries, which are therefore defined first. The LDIF parser finds a line's name in the main
 * table, parses the value with the same table, and builds its option from the row's name and id.
 * Several names share an id, so code that goes by the id alone treats them alike.
 */
#include "hatcher/config/ldif/ldap_attribute_keywords.h"

#include <iterator>

#include "hq/text.h"
#include "runtime/options/keyword_rows.h"

namespace hq {
namespace {

using keyword_rows::canonicalDictionary;
using keyword_rows::canonicalRow;

// The record reader takes the id found here as the kind of the whole group. Both spellings of a
// server give one id, so a record naming zelServer and then zelServer2 still has a single kind.
constexpr KeywordRow kGroupKinds[] = {
    canonicalRow(u"zelDependentHatcher", SHTC_GROUP_DEPENDENT_HATCHER),
    canonicalRow(u"zelLogin", SHTC_GROUP_LOGIN),
    canonicalRow(u"zelServer", SHTC_GROUP_SERVER),
    canonicalRow(u"zelServer2", SHTC_GROUP_SERVER),
    canonicalRow(u"zelHatcher", SHTC_GROUP_HATCHER),
    canonicalRow(u"zelHatcher2", SHTC_GROUP_HATCHER),
};

// The three lengths share the id 1, so the id cannot tell 40 from 128; only the integer value can.
constexpr KeywordRow kLdapKeyLengths[] = {
    canonicalRow(u"0", 1, HQ_TV_INTEGER),
    canonicalRow(u"40", 1, HQ_TV_INTEGER),
    canonicalRow(u"128", 1, HQ_TV_INTEGER),
};

// Unknown, LDAP, COM and Connect carry literal numbers, so a new row must avoid 0, 6, 7 and 11 as
// well as the named constants.
constexpr KeywordRow kLdapProtocols[] = {
    canonicalRow(u"Unknown", 0),
    canonicalRow(u"Bridge", SHTC_PROTOCOL_BRIDGE),
    canonicalRow(u"MultiBridge", SHTC_PROTOCOL_MULTI_BRIDGE),
    canonicalRow(u"LoadBalance", SHTC_PROTOCOL_LOAD_BALANCE),
    canonicalRow(u"Operator", SHTC_PROTOCOL_OPERATOR),
    canonicalRow(u"UUID", SHTC_PROTOCOL_UUID),
    canonicalRow(u"LDAP", 6),
    canonicalRow(u"COM", 7),
    canonicalRow(u"MessageQueuing", SHTC_PROTOCOL_MESSAGE_QUEUING),
    canonicalRow(u"PortBank", SHTC_PROTOCOL_PORT_BANK),
    canonicalRow(u"Connect", 11),
};

// Rows stand in order of name, not of level: the last one, None, is 0. A row's position must not
// be used as the level.
constexpr KeywordRow kLdapEncryptionLevels[] = {
    canonicalRow(u"Credentials", 1),
    canonicalRow(u"Everything", 2),
    canonicalRow(u"None", 0),
};

}  // namespace

// The obsolete names stay listed because a name not found here makes its whole LDIF record bad.
// zelInterface shares both id and dictionary with objectClass, so either can set a record's kind.
// The line reader masks password values by attribute name, so a new password attribute must be
// added there too.
const KeywordRow shtcLdapAttributeKeywords[] = {
    canonicalRow(u"description", SHTC_ATTR_DESCRIPTION),
    canonicalRow(u"dn", SHTC_ATTR_DN),
    canonicalDictionary(u"objectClass", SHTC_ATTR_OBJECT_CLASS, kGroupKinds),
    canonicalRow(u"zelCommand", SHTC_ATTR_COMMAND),
    canonicalRow(u"zelDomainName", SHTC_ATTR_DOMAIN),
    canonicalRow(u"zelEncryptionModulesPath", SHTC_ATTR_OBSOLETE),
    canonicalRow(u"zelEnvironmentVariables", SHTC_ATTR_ENVIRONMENT),
    canonicalDictionary(u"zelInterface", SHTC_ATTR_OBJECT_CLASS, kGroupKinds),
    canonicalRow(u"zelLogFile", SHTC_ATTR_LOG_FILE),
    canonicalRow(u"zelLogicalName", SHTC_ATTR_LOGICAL_NAME),
    canonicalRow(u"zelLoginCn", SHTC_ATTR_LOGIN_CN),
    canonicalRow(u"zelLoginName", SHTC_ATTR_USER_ID),
    canonicalRow(u"zelLUName", SHTC_ATTR_OBSOLETE),
    canonicalRow(u"zelMachineDNSName", SHTC_ATTR_HOST_NAME),
    canonicalRow(u"zelMasterPort", SHTC_ATTR_OBSOLETE),
    canonicalRow(u"zelMasterService", SHTC_ATTR_OBSOLETE),
    canonicalRow(u"zelMultiUserObject", SHTC_ATTR_LOGIN_REF),
    canonicalRow(u"zelNetEncrAlg", SHTC_ATTR_ALGORITHMS),
    canonicalDictionary(u"zelNetEncrKey", SHTC_ATTR_NET_ENCR_KEY, kLdapKeyLengths),
    canonicalRow(u"zelNetMac", SHTC_ATTR_NET_MAC, HQ_TV_BOOLEAN),
    canonicalRow(u"zelObjectServerParms", SHTC_ATTR_OBJECT_SERVER_PARMS),
    canonicalRow(u"zelOperatorPassword", SHTC_ATTR_PASSWORD),
    canonicalRow(u"zelOperatorPort", SHTC_ATTR_PORT, HQ_TV_LONG),
    canonicalRow(u"zelOperatorService", SHTC_ATTR_SERVICE),
    canonicalRow(u"zelPLUName", SHTC_ATTR_OBSOLETE),
    canonicalRow(u"zelPort", SHTC_ATTR_PORT, HQ_TV_LONG),
    canonicalDictionary(u"zelProtocol", SHTC_ATTR_PROTOCOL, kLdapProtocols),
    canonicalRow(u"zelQKillWait", 77, HQ_TV_LONG),
    canonicalRow(u"zelQHostName", 94),
    canonicalRow(u"zelQPort", 95, HQ_TV_LONG),
    canonicalRow(u"zelQManagerName", SHTC_ATTR_Q_MANAGER),
    canonicalRow(u"zelQName", SHTC_ATTR_Q_NAME),
    canonicalRow(u"zelQChannel", 112),
    canonicalRow(u"zelQCipherSpec", 113),
    canonicalRow(u"zelQSSLKeyRep", 114),
    canonicalRow(u"zelQJMSConnFac", SHTC_ATTR_JMS_CONN_FAC),
    canonicalRow(u"zelQJMSDest", SHTC_ATTR_JMS_DEST),
    canonicalRow(u"zelQJNDIICtxtFac", 121),
    canonicalRow(u"zelQJNDIProvURL", 122),
    canonicalRow(u"zelQConnOpts", 123),
    canonicalRow(u"zelQSessionMax", 80, HQ_TV_LONG),
    canonicalRow(u"zelQSessionMin", 102, HQ_TV_LONG),
    canonicalRow(u"zelQThreshold", 81, HQ_TV_LONG),
    canonicalRow(u"zelQTransport", 82),
    canonicalRow(u"zelQWait", 83, HQ_TV_LONG),
    canonicalDictionary(u"zelRequiredEncryptionLevel", SHTC_ATTR_ENCRYPTION_LEVEL, kLdapEncryptionLevels),
    canonicalRow(u"zelServerCn", SHTC_ATTR_NAME),
    canonicalRow(u"zelService", SHTC_ATTR_SERVICE),
    canonicalRow(u"zelHatcherCn", SHTC_ATTR_NAME),
    canonicalRow(u"zelTPName", SHTC_ATTR_OBSOLETE),
    canonicalRow(u"zelUserPassword", SHTC_ATTR_PASSWORD),
    canonicalRow(u"zelUUIDNode", SHTC_ATTR_UUID_NODE),
    canonicalRow(u"zelUUIDPort", SHTC_ATTR_UUID_PORT, HQ_TV_LONG),
    canonicalRow(u"zelUUIDService", SHTC_ATTR_UUID_SERVICE),
    canonicalRow(u"zelVerbose", SHTC_ATTR_VERBOSE),
};
// The header declares the array without a bound, so other sources need this count to search it.
const int32_t shtcLdapAttributeKeywordCount = static_cast<int32_t>(std::size(shtcLdapAttributeKeywords));
// Adding or removing a row stops the build until this number, repeated in the header, is brought
// up to date.
static_assert(std::size(shtcLdapAttributeKeywords) == 55);

}  // namespace hq
