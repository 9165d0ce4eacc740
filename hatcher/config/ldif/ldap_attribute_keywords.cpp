#include "hatcher/config/ldif/ldap_attribute_keywords.h"

#include <iterator>

#include "hq/text.h"

namespace hq {
namespace {

constexpr KeywordRow row(const char16_t* name, uint32_t id, uint32_t kind = HQ_TV_STRING,
                         const KeywordRow* nested = nullptr, int32_t nestedCount = 0) {
  return KeywordRow{name, textLength(name), id, kind, 1, nested, nestedCount};
}

constexpr KeywordRow kGroupKinds[] = {
    row(u"zelDependentHatcher", SHTC_GROUP_DEPENDENT_HATCHER),
    row(u"zelLogin", SHTC_GROUP_LOGIN),
    row(u"zelServer", SHTC_GROUP_SERVER),
    row(u"zelServer2", SHTC_GROUP_SERVER),
    row(u"zelHatcher", SHTC_GROUP_HATCHER),
    row(u"zelHatcher2", SHTC_GROUP_HATCHER),
};

constexpr KeywordRow kKeyLengths[] = {
    row(u"0", 1, HQ_TV_INTEGER),
    row(u"40", 1, HQ_TV_INTEGER),
    row(u"128", 1, HQ_TV_INTEGER),
};

constexpr KeywordRow kProtocols[] = {
    row(u"Unknown", 0),
    row(u"Bridge", SHTC_PROTOCOL_BRIDGE),
    row(u"MultiBridge", SHTC_PROTOCOL_MULTI_BRIDGE),
    row(u"LoadBalance", SHTC_PROTOCOL_LOAD_BALANCE),
    row(u"Operator", SHTC_PROTOCOL_OPERATOR),
    row(u"UUID", SHTC_PROTOCOL_UUID),
    row(u"LDAP", 6),
    row(u"COM", 7),
    row(u"MessageQueuing", SHTC_PROTOCOL_MESSAGE_QUEUING),
    row(u"PortBank", SHTC_PROTOCOL_PORT_BANK),
    row(u"Connect", 11),
};

constexpr KeywordRow kEncryptionLevels[] = {
    row(u"Credentials", 1),
    row(u"Everything", 2),
    row(u"None", 0),
};

template <size_t N>
constexpr KeywordRow dictionary(const char16_t* name, uint32_t id, const KeywordRow (&words)[N]) {
  return row(name, id, HQ_TV_DICTIONARY, words, static_cast<int32_t>(N));
}

}  // namespace

const KeywordRow shtcLdapAttributeKeywords[] = {
    row(u"description", SHTC_ATTR_DESCRIPTION),
    row(u"dn", SHTC_ATTR_DN),
    dictionary(u"objectClass", SHTC_ATTR_OBJECT_CLASS, kGroupKinds),
    row(u"zelCommand", SHTC_ATTR_COMMAND),
    row(u"zelDomainName", SHTC_ATTR_DOMAIN),
    row(u"zelEncryptionModulesPath", SHTC_ATTR_OBSOLETE),
    row(u"zelEnvironmentVariables", SHTC_ATTR_ENVIRONMENT),
    dictionary(u"zelInterface", SHTC_ATTR_OBJECT_CLASS, kGroupKinds),
    row(u"zelLogFile", SHTC_ATTR_LOG_FILE),
    row(u"zelLogicalName", SHTC_ATTR_LOGICAL_NAME),
    row(u"zelLoginCn", SHTC_ATTR_LOGIN_CN),
    row(u"zelLoginName", SHTC_ATTR_USER_ID),
    row(u"zelLUName", SHTC_ATTR_OBSOLETE),
    row(u"zelMachineDNSName", SHTC_ATTR_HOST_NAME),
    row(u"zelMasterPort", SHTC_ATTR_OBSOLETE),
    row(u"zelMasterService", SHTC_ATTR_OBSOLETE),
    row(u"zelMultiUserObject", SHTC_ATTR_LOGIN_REF),
    row(u"zelNetEncrAlg", SHTC_ATTR_ALGORITHMS),
    dictionary(u"zelNetEncrKey", SHTC_ATTR_NET_ENCR_KEY, kKeyLengths),
    row(u"zelNetMac", SHTC_ATTR_NET_MAC, HQ_TV_BOOLEAN),
    row(u"zelObjectServerParms", SHTC_ATTR_OBJECT_SERVER_PARMS),
    row(u"zelOperatorPassword", SHTC_ATTR_PASSWORD),
    row(u"zelOperatorPort", SHTC_ATTR_PORT, HQ_TV_LONG),
    row(u"zelOperatorService", SHTC_ATTR_SERVICE),
    row(u"zelPLUName", SHTC_ATTR_OBSOLETE),
    row(u"zelPort", SHTC_ATTR_PORT, HQ_TV_LONG),
    dictionary(u"zelProtocol", SHTC_ATTR_PROTOCOL, kProtocols),
    row(u"zelQKillWait", 77, HQ_TV_LONG),
    row(u"zelQHostName", 94),
    row(u"zelQPort", 95, HQ_TV_LONG),
    row(u"zelQManagerName", SHTC_ATTR_Q_MANAGER),
    row(u"zelQName", SHTC_ATTR_Q_NAME),
    row(u"zelQChannel", 112),
    row(u"zelQCipherSpec", 113),
    row(u"zelQSSLKeyRep", 114),
    row(u"zelQJMSConnFac", SHTC_ATTR_JMS_CONN_FAC),
    row(u"zelQJMSDest", SHTC_ATTR_JMS_DEST),
    row(u"zelQJNDIICtxtFac", 121),
    row(u"zelQJNDIProvURL", 122),
    row(u"zelQConnOpts", 123),
    row(u"zelQSessionMax", 80, HQ_TV_LONG),
    row(u"zelQSessionMin", 102, HQ_TV_LONG),
    row(u"zelQThreshold", 81, HQ_TV_LONG),
    row(u"zelQTransport", 82),
    row(u"zelQWait", 83, HQ_TV_LONG),
    dictionary(u"zelRequiredEncryptionLevel", SHTC_ATTR_ENCRYPTION_LEVEL, kEncryptionLevels),
    row(u"zelServerCn", SHTC_ATTR_NAME),
    row(u"zelService", SHTC_ATTR_SERVICE),
    row(u"zelHatcherCn", SHTC_ATTR_NAME),
    row(u"zelTPName", SHTC_ATTR_OBSOLETE),
    row(u"zelUserPassword", SHTC_ATTR_PASSWORD),
    row(u"zelUUIDNode", SHTC_ATTR_UUID_NODE),
    row(u"zelUUIDPort", SHTC_ATTR_UUID_PORT, HQ_TV_LONG),
    row(u"zelUUIDService", SHTC_ATTR_UUID_SERVICE),
    row(u"zelVerbose", SHTC_ATTR_VERBOSE),
};
const int32_t shtcLdapAttributeKeywordCount = static_cast<int32_t>(std::size(shtcLdapAttributeKeywords));
static_assert(std::size(shtcLdapAttributeKeywords) == 55);

}  // namespace hq
