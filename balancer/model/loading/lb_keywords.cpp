// The vocabulary the processor reads metadata answers with: element, attribute and property names
// of metadata objects mapped to keyword ids, with the kind each value is read as. No row is
// primary; the dictionaries carry their words. Two names share 54, two share 56, and the
// transformation roles "Load Balancing" and "LoadBalance" share 2.
#include <iterator>

#include "balancer/model/loading/lb_loading.h"
#include "runtime/options/keyword_rows.h"

namespace hq {
namespace {

using namespace keyword_rows;

// Static rows that turn the words of metadata answers into numbers. The small tables are
// dictionaries, each holding the words of one attribute's value; the main table below maps the
// attribute names and ties a dictionary to its attribute. An ApplicationProtocol of "Bridge" thus
// gives keyword 52 and value 1, which lb_keyword_ids.h names LB_KEY_APPLICATION_PROTOCOL and
// LB_PROTOCOL_BRIDGE.
constexpr KeywordRow kTransformRoles[] = {
    row(u"Unknown", 0),        row(u"Pooling", 1), row(u"Load Balancing", 2), row(u"LoadBalance", 2),
    row(u"Initialization", 3), row(u"Server", 4),
};
// Values 1 to 4 are repeated as the LB_PROTOCOL_ constants in lb_keyword_ids.h, so change both
// together. No word has 8, so a row's position is not its value. "LoadBalance" is 3 here but 2
// among the transformation roles: a value means something only within its own dictionary.
constexpr KeywordRow kProtocols[] = {
    row(u"Unknown", 0),        row(u"Bridge", 1),    row(u"MultiBridge", 2), row(u"LoadBalance", 3),
    row(u"Operator", 4),       row(u"UUID", 5),      row(u"LDAP", 6),        row(u"COM", 7),
    row(u"MessageQueuing", 9), row(u"PortBank", 10), row(u"Connect", 11),
};
// 0 is the value of a real word here, "none", where the two dictionaries above give it to
// "Unknown".
constexpr KeywordRow kAuthenticationTypes[] = {
    row(u"none", 0), row(u"user/password", 1), row(u"password", 2), row(u"certificate", 3),
    row(u"metadata", 4),
};
// The numbers rise with how much is encrypted, from nothing through credentials to everything.
constexpr KeywordRow kEncryptionLevels[] = {
    row(u"None", 0), row(u"Credentials", 1), row(u"Everything", 2),
};
// Key lengths are numbers: the word is the value.
constexpr KeywordRow kKeyLengths[] = {
    row(u"0", 1, HQ_TV_INTEGER), row(u"40", 1, HQ_TV_INTEGER), row(u"128", 1, HQ_TV_INTEGER),
};
// The sense is inverted: 0 asks for a prompt and 1 suppresses it.
constexpr KeywordRow kPrompts[] = {row(u"PROMPT", 0), row(u"NOPROMPT", 1)};
// These numbers are separate from the keyword ids of the same words, 11 and 18 in the main table.
constexpr KeywordRow kPeerObjects[] = {row(u"Hatcher", 0), row(u"Server", 1)};
// Starts at 1, so 0 stands for no package. Only SecurityPackage uses these words;
// SecurityPackageList is a plain row without a dictionary.
constexpr KeywordRow kSecurityPackages[] = {row(u"Kerberos", 1), row(u"NTLM", 2), row(u"Negotiate", 3)};
// "Prompt" is a value of AuthService here, unrelated to the attribute Prompt (74), which has its
// own dictionary.
constexpr KeywordRow kAuthServices[] = {row(u"Host", 1), row(u"Metadata", 2), row(u"Prompt", 3)};

}  // namespace

// Rows stand in ascending id order with gaps, and an id is not a position: "Name" is the third row
// but has id 4. The LB_KEY_ constants in lb_keyword_ids.h repeat some of these ids, so renumbering
// a row means changing its constant too, or the constructors would look for the wrong entry. Names
// that share an id, such as the two with 54, cannot be told apart by id afterwards.
const KeywordRow lbMetaKeywordTable[] = {
    row(u"Unknown", 0),
    row(u"Desc", 3),
    row(u"Name", 4),
    row(u"Id", 5),
    row(u"ProductName", 9),
    row(u"ClassIdentifier", 10),
    row(u"Hatcher", 11),
    row(u"HatcherRefID", 13),
    row(u"LogFile", 14),
    row(u"Verbose", 15),
    row(u"OperatorPassword", 16),
    longRow(u"HandshakeTimeout", 17),
    row(u"Server", 18),
    row(u"ServerRefID", 19),
    longRow(u"LBStartSize", 20),
    longRow(u"LBServerShutdownAfter", 21),
    boolRow(u"ServerRunForever", 22),
    longRow(u"LBRecycleActivationLimit", 23),
    longRow(u"LBStartupCost", 24),
    longRow(u"LBMaxCost", 25),
    longRow(u"PerClientCost", 26),
    longRow(u"LBMaxClients", 27),
    longRow(u"LBAvailabilityTimeout", 28),
    row(u"ObjectServerParms", 30),
    row(u"Command", 31),
    boolRow(u"IsMultiUser", 32),
    row(u"Repository", 33),
    row(u"LogicalServer", 35),
    row(u"LogicalServerRefID", 36),
    dictionary(u"TransformRole", 37, kTransformRoles),
    longRow(u"ResponseRefreshRate", 38),
    row(u"BalancingAlgorithm", 39),
    boolRow(u"ServerSpecifiedCost", 40),
    row(u"TCPIPConnection", 41),
    row(u"TCPIPConnectionRefID", 42),
    row(u"COMConnection", 43),
    row(u"COMConnectionRefID", 44),
    longRow(u"Port", 45),
    row(u"Service", 46),
    row(u"UUIDNode", 47),
    row(u"HostName", 50),
    boolRow(u"IsAuthenticationRequired", 51),
    dictionary(u"ApplicationProtocol", 52, kProtocols),
    dictionary(u"AuthenticationType", 53, kAuthenticationTypes),
    row(u"ServerEncryptionAlgorithms", 54),
    row(u"NETENCRYPTALGORITHM", 54),
    dictionary(u"RequiredEncryptionLevel", 55, kEncryptionLevels),
    dictionary(u"NetEncrKey", 56, kKeyLengths),
    dictionary(u"NETENCRYPTKEYLEN", 56, kKeyLengths),
    boolRow(u"NetMac", 57),
    row(u"AuthenticationDomain", 58),
    row(u"UserID", 62),
    row(u"Password", 63),
    row(u"BaseDN", 65),
    longRow(u"SpecVersion", 66),
    row(u"ZelClientConnection", 70),
    row(u"ZelClientConnectionRefID", 71),
    boolRow(u"Script", 72),
    row(u"Advanced", 73),
    dictionary(u"Prompt", 74, kPrompts),
    row(u"Add_Options", 75),
    boolRow(u"NETENCRYPT", 76),
    longRow(u"zelQKillWait", 77),
    row(u"zelQManagerName", 78),
    row(u"zelQName", 79),
    longRow(u"zelQSessionMax", 80),
    longRow(u"zelQThreshold", 81),
    row(u"zelQTransport", 82),
    longRow(u"zelQWait", 83),
    longRow(u"LBClusterTimeout", 84),
    boolRow(u"AllowXCMD", 85),
    dictionary(u"PeerObject", 86, kPeerObjects),
    row(u"Machine", 87),
    dictionary(u"SecurityPackage", 88, kSecurityPackages),
    boolRow(u"EnableSACS", 89),
    longRow(u"LBMaxServers", 90),
    longRow(u"LBMinServers", 91),
    longRow(u"LBRepoTimeout", 92),
    boolRow(u"NoConnection", 93),
    row(u"zelQHostName", 94),
    longRow(u"zelQPort", 95),
    row(u"SPN", 96),
    dictionary(u"AuthService", 97, kAuthServices),
    row(u"SecurityPackageList", 98),
    longRow(u"MaxReconnectTimeout", 99),
    boolRow(u"AllowReconnect", 100),
    boolRow(u"MultibridgeRequired", 101),
    longRow(u"zelQSessionMin", 102),
    boolRow(u"UseServerInterface", 103),
    boolRow(u"UseHatcherID", 104),
    row(u"UsageVersion", 105),
    row(u"PublicType", 106),
    row(u"SVID", 107),
    longRow(u"LSFTimeout", 108),
    row(u"QueuePath", 109),
    boolRow(u"IsPublicQueue", 110),
    boolRow(u"DisableTelnet", 111),
    longRow(u"Major", 115),
    longRow(u"Minor", 116),
    row(u"SoftwareVersion", 117),
    row(u"EncryptFIPS", 118),
    row(u"jmsConnFac", 119),
    row(u"jmsDestName", 120),
    row(u"jndiICtxtFactory", 121),
    row(u"jndiProvURL", 122),
    row(u"connectionOpts", 123),
    boolRow(u"GridLaunch", 124),
    row(u"ServerContext", 125),
    row(u"ServerContextRefID", 126),
    boolRow(u"Cradle", 127),
    boolRow(u"SSPool", 128),
};
// Counts rows, not distinct ids, so both names of a shared id count. Adding or removing a row
// stops the build until LB_META_KEYWORD_COUNT follows; a changed id or a misspelt name passes
// unnoticed.
static_assert(std::size(lbMetaKeywordTable) == LB_META_KEYWORD_COUNT);

}  // namespace hq
