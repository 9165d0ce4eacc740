// The message-queue interface of the project: the MQI calls, structures and constants by their
// published names and values, served by a RabbitMQ broker (docs/queues.md, "How the MQI calls map
// onto the broker"). A queue manager name is a section of the queue-manager settings file.
//
// Code written against this header compiles unchanged against another MQI library. Binary layout
// is not kept: the structures hold the fields this layer reads or writes, in the published order.
// Character fields are NUL- or blank-padded, without a terminating NUL when full.
//
// Initialise every structure from its default, as the MQI asks: MQMD md = {MQMD_DEFAULT};
#pragma once

#include <cstdint>

using MQLONG = int32_t;
using MQULONG = uint32_t;
using MQHCONN = MQLONG;
using MQHOBJ = MQLONG;
using MQCHAR = char;
using MQBYTE = unsigned char;
using MQVOID = void;
using MQPTR = void*;
using MQCHAR4 = MQCHAR[4];
using MQCHAR8 = MQCHAR[8];
using MQCHAR12 = MQCHAR[12];
using MQCHAR20 = MQCHAR[20];
using MQCHAR28 = MQCHAR[28];
using MQCHAR32 = MQCHAR[32];
using MQCHAR48 = MQCHAR[48];
using MQCHAR128 = MQCHAR[128];
using MQCHAR256 = MQCHAR[256];
using MQCHAR264 = MQCHAR[264];
using MQBYTE24 = MQBYTE[24];
using PMQLONG = MQLONG*;
using PMQHCONN = MQHCONN*;
using PMQHOBJ = MQHOBJ*;
using PMQCHAR = MQCHAR*;
using PMQBYTE = MQBYTE*;
using PMQVOID = MQVOID*;

// Lengths.
inline constexpr MQLONG MQ_Q_MGR_NAME_LENGTH = 48;
// These lengths leave no room for a terminator: a 48-character queue name fills an MQCHAR48 to its
// last place, so code that reads a field must carry the length along and not look for a NUL alone.
inline constexpr MQLONG MQ_Q_NAME_LENGTH = 48;
inline constexpr MQLONG MQ_OBJECT_NAME_LENGTH = 48;
inline constexpr MQLONG MQ_CHANNEL_NAME_LENGTH = 20;
// Equal to the size of MQCD::ConnectionName, which is declared by its own array type: a change to
// one must be made to the other.
inline constexpr MQLONG MQ_CONN_NAME_LENGTH = 264;
inline constexpr MQLONG MQ_SSL_CIPHER_SPEC_LENGTH = 32;
inline constexpr MQLONG MQ_SSL_KEY_REPOSITORY_LENGTH = 256;
// Counts raw bytes; idToText writes two digits for each, so the same identifier is 48 characters
// as text.
inline constexpr MQLONG MQ_MSG_ID_LENGTH = 24;
inline constexpr MQLONG MQ_CORREL_ID_LENGTH = 24;
inline constexpr MQLONG MQ_FORMAT_LENGTH = 8;
inline constexpr MQLONG MQ_USER_ID_LENGTH = 12;
inline constexpr MQLONG MQ_CONN_TAG_LENGTH = 128;
inline constexpr MQLONG MQ_CONNECTION_ID_LENGTH = 24;

// Completion codes.
inline constexpr MQLONG MQCC_OK = 0;
// Neither CallOutcome::ok() nor CallOutcome::failed() holds for a warning. Code that must go on
// after one tests for failure, as the JMS connect does, and does not test for MQCC_OK.
inline constexpr MQLONG MQCC_WARNING = 1;
inline constexpr MQLONG MQCC_FAILED = 2;
inline constexpr MQLONG MQCC_UNKNOWN = -1;

// Reason codes this layer gives.
inline constexpr MQLONG MQRC_NONE = 0;
// Comes as a warning with a handle that can be used, so callers must not treat it as a failed
// connect.
inline constexpr MQLONG MQRC_ALREADY_CONNECTED = 2002;
inline constexpr MQLONG MQRC_BUFFER_ERROR = 2004;
inline constexpr MQLONG MQRC_BUFFER_LENGTH_ERROR = 2005;
inline constexpr MQLONG MQRC_CHAR_ATTR_LENGTH_ERROR = 2006;
// The JMS transport also gives this for a STOMP session that is found closed when a call asks for
// it.
inline constexpr MQLONG MQRC_CONNECTION_BROKEN = 2009;
inline constexpr MQLONG MQRC_DATA_LENGTH_ERROR = 2010;
inline constexpr MQLONG MQRC_EXPIRY_ERROR = 2013;
// Covers a handle that was never given or is already removed, one that belongs to another thread,
// a JMS call on a connection without a STOMP session, and a JMS connect with no place for the
// handle. The error text tells them apart.
inline constexpr MQLONG MQRC_HCONN_ERROR = 2018;
inline constexpr MQLONG MQRC_HOBJ_ERROR = 2019;
inline constexpr MQLONG MQRC_INT_ATTR_COUNT_ERROR = 2021;
inline constexpr MQLONG MQRC_INT_ATTR_COUNT_TOO_SMALL = 2022;
inline constexpr MQLONG MQRC_INT_ATTRS_ARRAY_ERROR = 2023;
inline constexpr MQLONG MQRC_MD_ERROR = 2026;
inline constexpr MQLONG MQRC_MSG_TYPE_ERROR = 2029;
inline constexpr MQLONG MQRC_NO_MSG_AVAILABLE = 2033;
inline constexpr MQLONG MQRC_NOT_AUTHORIZED = 2035;
inline constexpr MQLONG MQRC_NOT_OPEN_FOR_INPUT = 2037;
inline constexpr MQLONG MQRC_NOT_OPEN_FOR_INQUIRE = 2038;
inline constexpr MQLONG MQRC_NOT_OPEN_FOR_OUTPUT = 2039;
inline constexpr MQLONG MQRC_OBJECT_TYPE_ERROR = 2043;
inline constexpr MQLONG MQRC_OD_ERROR = 2044;
inline constexpr MQLONG MQRC_OPTIONS_ERROR = 2046;
inline constexpr MQLONG MQRC_PERSISTENCE_ERROR = 2047;
inline constexpr MQLONG MQRC_PRIORITY_EXCEEDS_MAXIMUM = 2049;
inline constexpr MQLONG MQRC_PRIORITY_ERROR = 2050;
inline constexpr MQLONG MQRC_Q_FULL = 2053;
inline constexpr MQLONG MQRC_Q_MGR_NAME_ERROR = 2058;
// fromStomp also takes this value as the sign that a connect is under way, and then reports a
// refusal as MQRC_NOT_AUTHORIZED.
inline constexpr MQLONG MQRC_Q_MGR_NOT_AVAILABLE = 2059;
inline constexpr MQLONG MQRC_SELECTOR_COUNT_ERROR = 2065;
inline constexpr MQLONG MQRC_SELECTOR_ERROR = 2067;
inline constexpr MQLONG MQRC_STORAGE_NOT_AVAILABLE = 2071;
inline constexpr MQLONG MQRC_TRUNCATED_MSG_ACCEPTED = 2079;
inline constexpr MQLONG MQRC_TRUNCATED_MSG_FAILED = 2080;
inline constexpr MQLONG MQRC_UNKNOWN_OBJECT_NAME = 2085;
inline constexpr MQLONG MQRC_WAIT_INTERVAL_ERROR = 2090;
inline constexpr MQLONG MQRC_ANOTHER_Q_MGR_CONNECTED = 2103;
// The JMS connect gives this when no "host(port)" can be read from the channel definition, which
// includes null options and a null ClientConnPtr.
inline constexpr MQLONG MQRC_CNO_ERROR = 2139;
inline constexpr MQLONG MQRC_PMO_ERROR = 2173;
inline constexpr MQLONG MQRC_GMO_ERROR = 2186;
inline constexpr MQLONG MQRC_UNEXPECTED_ERROR = 2195;
inline constexpr MQLONG MQRC_KEY_REPOSITORY_ERROR = 2381;
inline constexpr MQLONG MQRC_SSL_INITIALIZATION_ERROR = 2393;
inline constexpr MQLONG MQRC_HOST_NOT_AVAILABLE = 2538;
inline constexpr MQLONG MQRC_UNKNOWN_CHANNEL_NAME = 2540;

// Handles.
inline constexpr MQHCONN MQHC_DEF_HCONN = 0;
// The connection table numbers its handles from 1 upwards, so neither this value nor
// MQHC_DEF_HCONN is given to a connection. It also marks a thread that has none.
inline constexpr MQHCONN MQHC_UNUSABLE_HCONN = -1;
inline constexpr MQHOBJ MQHO_NONE = 0;
inline constexpr MQHOBJ MQHO_UNUSABLE_HOBJ = -1;

// Connection options.
inline constexpr MQLONG MQCNO_VERSION_1 = 1;
inline constexpr MQLONG MQCNO_VERSION_4 = 4;  // the first with SSL options (SSLConfigPtr)
inline constexpr MQLONG MQCNO_VERSION_5 = 5;
inline constexpr MQLONG MQCNO_NONE = 0x00000000;
// Zero, like MQCNO_NONE, so it is the absence of other bits: testing for it with & never succeeds.
inline constexpr MQLONG MQCNO_STANDARD_BINDING = 0x00000000;
// findConnection compares thread ids without looking at the sharing options, so a handle stays
// refused on other threads even when one of them was set.
inline constexpr MQLONG MQCNO_HANDLE_SHARE_NONE = 0x00000020;
inline constexpr MQLONG MQCNO_HANDLE_SHARE_BLOCK = 0x00000040;
inline constexpr MQLONG MQCNO_HANDLE_SHARE_NO_BLOCK = 0x00000080;

// Channel definitions.
inline constexpr MQLONG MQCD_VERSION_9 = 9;
inline constexpr MQLONG MQCHT_CLNTCONN = 6;
inline constexpr MQLONG MQXPT_TCP = 2;

// SSL configuration options.
inline constexpr MQLONG MQSCO_VERSION_1 = 1;
inline constexpr MQLONG MQSCO_VERSION_2 = 2;

// Object descriptors.
inline constexpr MQLONG MQOD_VERSION_1 = 1;
inline constexpr MQLONG MQOT_Q = 1;
inline constexpr MQLONG MQOT_Q_MGR = 5;

// Open and close options.
inline constexpr MQLONG MQOO_INPUT_AS_Q_DEF = 0x00000001;
// The open options are single bits meant to be combined: MQOO_INPUT_SHARED | MQOO_OUTPUT is 0x02 |
// 0x10 = 0x12.
inline constexpr MQLONG MQOO_INPUT_SHARED = 0x00000002;
inline constexpr MQLONG MQOO_INPUT_EXCLUSIVE = 0x00000004;
inline constexpr MQLONG MQOO_BROWSE = 0x00000008;
inline constexpr MQLONG MQOO_OUTPUT = 0x00000010;
inline constexpr MQLONG MQOO_INQUIRE = 0x00000020;
inline constexpr MQLONG MQOO_SET = 0x00000040;
inline constexpr MQLONG MQOO_SAVE_ALL_CONTEXT = 0x00000080;
inline constexpr MQLONG MQOO_PASS_IDENTITY_CONTEXT = 0x00000100;
inline constexpr MQLONG MQOO_PASS_ALL_CONTEXT = 0x00000200;
inline constexpr MQLONG MQOO_SET_IDENTITY_CONTEXT = 0x00000400;
inline constexpr MQLONG MQOO_SET_ALL_CONTEXT = 0x00000800;
// The same bit in the open, put and get options, but that does not hold for the rest: 0x20 is
// MQOO_INQUIRE, MQPMO_DEFAULT_CONTEXT or MQGMO_BROWSE_NEXT. All are plain MQLONG, so the compiler
// does not notice an option of the wrong family.
inline constexpr MQLONG MQOO_FAIL_IF_QUIESCING = 0x00002000;
inline constexpr MQLONG MQCO_NONE = 0x00000000;

// Attribute selectors.
inline constexpr MQLONG MQIA_CURRENT_Q_DEPTH = 3;

// Message descriptors.
inline constexpr MQLONG MQMD_VERSION_1 = 1;
inline constexpr MQLONG MQMD_VERSION_2 = 2;
inline constexpr MQLONG MQRO_NONE = 0x00000000;
inline constexpr MQLONG MQMT_REQUEST = 1;
inline constexpr MQLONG MQMT_REPLY = 2;
inline constexpr MQLONG MQMT_REPORT = 4;
inline constexpr MQLONG MQMT_DATAGRAM = 8;
// The range for an application's own message types includes both ends: 65536 is in it, 65535 is
// not.
inline constexpr MQLONG MQMT_APPL_FIRST = 65536;
inline constexpr MQLONG MQMT_APPL_LAST = 999999999;
// Not a length of time: test for it before converting from tenths of a second, or it turns into
// -100 milliseconds.
inline constexpr MQLONG MQEI_UNLIMITED = -1;
inline constexpr MQLONG MQFB_NONE = 0;
inline constexpr MQLONG MQENC_NATIVE = 0x00000222;
inline constexpr MQLONG MQCCSI_Q_MGR = 0;
// A marker outside the real priorities, so it has to be recognised before a range check or a
// comparison.
inline constexpr MQLONG MQPRI_PRIORITY_AS_Q_DEF = -1;
inline constexpr MQLONG MQPER_NOT_PERSISTENT = 0;
inline constexpr MQLONG MQPER_PERSISTENT = 1;
// Persistence has three values, not two: a test for non-zero would take this one for
// MQPER_PERSISTENT.
inline constexpr MQLONG MQPER_PERSISTENCE_AS_Q_DEF = 2;
inline constexpr MQLONG MQAT_NO_CONTEXT = 0;
inline constexpr MQLONG MQMF_NONE = 0;
inline constexpr MQLONG MQOL_UNDEFINED = -1;
// Eight characters, blank-padded to fill MQMD::Format. The literal itself has a ninth byte, its
// NUL, so copy MQ_FORMAT_LENGTH bytes and not sizeof the literal. Read with fixedText, the formats
// come out as an empty string and "MQSTR".
#define MQFMT_NONE "        "
#define MQFMT_STRING "MQSTR   "

// Put-message options.
inline constexpr MQLONG MQPMO_VERSION_1 = 1;
inline constexpr MQLONG MQPMO_NONE = 0x00000000;
inline constexpr MQLONG MQPMO_SYNCPOINT = 0x00000002;
// A bit of its own and not the absence of MQPMO_SYNCPOINT, so a caller may also set neither, which
// is a third case to handle.
inline constexpr MQLONG MQPMO_NO_SYNCPOINT = 0x00000004;
inline constexpr MQLONG MQPMO_DEFAULT_CONTEXT = 0x00000020;
inline constexpr MQLONG MQPMO_NEW_MSG_ID = 0x00000040;
inline constexpr MQLONG MQPMO_NEW_CORREL_ID = 0x00000080;
// The four pass and set context options have the same bits here as their MQOO_ counterparts, 0x100
// to 0x800.
inline constexpr MQLONG MQPMO_PASS_IDENTITY_CONTEXT = 0x00000100;
inline constexpr MQLONG MQPMO_PASS_ALL_CONTEXT = 0x00000200;
inline constexpr MQLONG MQPMO_SET_IDENTITY_CONTEXT = 0x00000400;
inline constexpr MQLONG MQPMO_SET_ALL_CONTEXT = 0x00000800;
inline constexpr MQLONG MQPMO_FAIL_IF_QUIESCING = 0x00002000;
inline constexpr MQLONG MQPMO_NO_CONTEXT = 0x00004000;

// Get-message options.
inline constexpr MQLONG MQGMO_VERSION_1 = 1;
inline constexpr MQLONG MQGMO_VERSION_2 = 2;
inline constexpr MQLONG MQGMO_NONE = 0x00000000;
// Zero, so it cannot be tested for: not waiting means that the MQGMO_WAIT bit is missing.
inline constexpr MQLONG MQGMO_NO_WAIT = 0x00000000;
inline constexpr MQLONG MQGMO_WAIT = 0x00000001;
inline constexpr MQLONG MQGMO_SYNCPOINT = 0x00000002;
inline constexpr MQLONG MQGMO_NO_SYNCPOINT = 0x00000004;
inline constexpr MQLONG MQGMO_BROWSE_FIRST = 0x00000010;
inline constexpr MQLONG MQGMO_BROWSE_NEXT = 0x00000020;
inline constexpr MQLONG MQGMO_ACCEPT_TRUNCATED_MSG = 0x00000040;
inline constexpr MQLONG MQGMO_FAIL_IF_QUIESCING = 0x00002000;
inline constexpr MQLONG MQGMO_CONVERT = 0x00004000;
// Must be recognised before a wait is computed: taken as a number of milliseconds it would end
// before it began.
inline constexpr MQLONG MQWI_UNLIMITED = -1;
inline constexpr MQLONG MQMO_NONE = 0x00000000;
inline constexpr MQLONG MQMO_MATCH_MSG_ID = 0x00000001;
inline constexpr MQLONG MQMO_MATCH_CORREL_ID = 0x00000002;

// Client channel definition: accepted for the callers that build one, not read, since the
// queue-manager settings file names the broker (docs/queues.md).
struct MQCD {
  MQCHAR20 ChannelName = {};
  MQLONG Version = MQCD_VERSION_9;
  MQLONG ChannelType = MQCHT_CLNTCONN;
  MQLONG TransportType = MQXPT_TCP;
  MQCHAR48 QMgrName = {};
  // The JMS transport reads its STOMP listener from here, as in "broker(61613)". The text may fill
  // the field without a NUL.
  MQCHAR264 ConnectionName = {};
  MQCHAR32 SSLCipherSpec = {};
};
// A temporary built from the member initialisers, so it serves both to initialise a structure in
// braces and to reset one by assignment. A new field needs only its own initialiser, not a change
// here.
#define MQCD_CLIENT_CONN_DEFAULT MQCD{}

// SSL configuration options. A key repository asks for TLS, which this layer does not speak:
// MQCONNX refuses it rather than connect in the clear.
struct MQSCO {
  // Four characters without a terminator, as in the other structures: compare four bytes, never as
  // a C string.
  MQCHAR4 StrucId = {'S', 'C', 'O', ' '};
  MQLONG Version = MQSCO_VERSION_1;
  // Left empty or blank it reads as an empty string, which stands for no key repository. A path of
  // all 256 characters has no NUL, so it is read with the field's size.
  MQCHAR256 KeyRepository = {};
  MQCHAR256 CryptoHardware = {};
};
#define MQSCO_DEFAULT MQSCO{}

struct MQCNO {
  MQCHAR4 StrucId = {'C', 'N', 'O', ' '};
  // Starts at 1, at which SSLConfigPtr is ignored. A caller that sets the pointer must raise this
  // to MQCNO_VERSION_4 or later too, or its key repository goes unseen.
  MQLONG Version = MQCNO_VERSION_1;
  MQLONG Options = MQCNO_NONE;
  MQLONG ClientConnOffset = 0;
  MQCD* ClientConnPtr = nullptr;
  MQBYTE ConnTag[MQ_CONN_TAG_LENGTH] = {};
  // A plain pointer the structure does not own: the MQSCO must live until the connect call
  // returns. The JMS connect reads it once for its listener and passes the same options on to
  // MQCONNX.
  MQSCO* SSLConfigPtr = nullptr;
  MQLONG SSLConfigOffset = 0;
  MQBYTE24 ConnectionId = {};
  MQLONG SecurityParmsOffset = 0;
  MQPTR SecurityParmsPtr = nullptr;
};
#define MQCNO_DEFAULT MQCNO{}

struct MQOD {
  MQCHAR4 StrucId = {'O', 'D', ' ', ' '};
  MQLONG Version = MQOD_VERSION_1;
  MQLONG ObjectType = MQOT_Q;
  MQCHAR48 ObjectName = {};
  MQCHAR48 ObjectQMgrName = {};
  // The five characters given are followed by 43 NULs, so the default is NUL-padded, unlike
  // MQMD::Format.
  MQCHAR48 DynamicQName = {'A', 'M', 'Q', '.', '*'};
  MQCHAR12 AlternateUserId = {};
};
#define MQOD_DEFAULT MQOD{}

// MQPUT and MQGET take the descriptor by a pointer to non-const, so a caller that uses one for
// several calls must not count on its fields staying as it set them.
struct MQMD {
  MQCHAR4 StrucId = {'M', 'D', ' ', ' '};
  MQLONG Version = MQMD_VERSION_1;
  MQLONG Report = MQRO_NONE;
  MQLONG MsgType = MQMT_DATAGRAM;
  // One minute is 600, unlike MQGMO::WaitInterval, where it is 60000.
  MQLONG Expiry = MQEI_UNLIMITED;  // tenths of a second
  MQLONG Feedback = MQFB_NONE;
  MQLONG Encoding = MQENC_NATIVE;
  MQLONG CodedCharSetId = MQCCSI_Q_MGR;
  // Blanks and not NULs, the same eight bytes as MQFMT_NONE, so a byte comparison with that
  // constant matches a fresh descriptor.
  MQCHAR8 Format = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  MQLONG Priority = MQPRI_PRIORITY_AS_Q_DEF;
  MQLONG Persistence = MQPER_PERSISTENCE_AS_Q_DEF;
  // Raw bytes that may hold zeros anywhere, so neither identifier can be handled as a C string.
  // All zeros means none is set, which isNoneId tests.
  MQBYTE24 MsgId = {};
  MQBYTE24 CorrelId = {};
  MQLONG BackoutCount = 0;
  MQCHAR48 ReplyToQ = {};
  MQCHAR48 ReplyToQMgr = {};
  MQCHAR12 UserIdentifier = {};
  MQBYTE AccountingToken[32] = {};
  MQCHAR32 ApplIdentityData = {};
  MQLONG PutApplType = MQAT_NO_CONTEXT;
  MQCHAR28 PutApplName = {};
  MQCHAR8 PutDate = {};
  MQCHAR8 PutTime = {};
  MQCHAR4 ApplOriginData = {};
  MQBYTE24 GroupId = {};
  MQLONG MsgSeqNumber = 1;
  MQLONG Offset = 0;
  MQLONG MsgFlags = MQMF_NONE;
  MQLONG OriginalLength = MQOL_UNDEFINED;
};
#define MQMD_DEFAULT MQMD{}

struct MQPMO {
  MQCHAR4 StrucId = {'P', 'M', 'O', ' '};
  MQLONG Version = MQPMO_VERSION_1;
  MQLONG Options = MQPMO_NONE;
  MQLONG Timeout = -1;
  MQHOBJ Context = 0;
  MQLONG KnownDestCount = 0;
  MQLONG UnknownDestCount = 0;
  MQLONG InvalidDestCount = 0;
  MQCHAR48 ResolvedQName = {};
  MQCHAR48 ResolvedQMgrName = {};
};
#define MQPMO_DEFAULT MQPMO{}

struct MQGMO {
  MQCHAR4 StrucId = {'G', 'M', 'O', ' '};
  MQLONG Version = MQGMO_VERSION_1;
  MQLONG Options = MQGMO_NO_WAIT;
  MQLONG WaitInterval = 0;  // milliseconds, or MQWI_UNLIMITED
  MQLONG Signal1 = 0;
  MQLONG Signal2 = 0;
  MQCHAR48 ResolvedQName = {};
  // Starts as 1 | 2 = 3, with both bits set: matching on neither identifier takes an explicit
  // MQMO_NONE.
  MQLONG MatchOptions = MQMO_MATCH_MSG_ID | MQMO_MATCH_CORREL_ID;  // version 2
};
#define MQGMO_DEFAULT MQGMO{}

using PMQCD = MQCD*;
using PMQSCO = MQSCO*;
using PMQCNO = MQCNO*;
using PMQOD = MQOD*;
using PMQMD = MQMD*;
using PMQPMO = MQPMO*;
using PMQGMO = MQGMO*;

// The calls. A connection handle belongs to the thread that made it: another thread's call on it
// fails with MQRC_HCONN_ERROR, and a second MQCONNX on the same thread answers the same handle
// with MQCC_WARNING and MQRC_ALREADY_CONNECTED.
extern "C" {
// The calls return nothing; the result is in the two code words, and the text for it in
// hq::mqi::lastErrorText.
void MQCONNX(PMQCHAR pQMgrName, PMQCNO pConnectOpts, PMQHCONN pHconn, PMQLONG pCompCode,
             PMQLONG pReason);
// Object handles are kept per connection, so one is meaningful only together with the Hconn it was
// opened on.
void MQOPEN(MQHCONN Hconn, PMQOD pObjDesc, MQLONG Options, PMQHOBJ pHobj, PMQLONG pCompCode,
            PMQLONG pReason);
void MQINQ(MQHCONN Hconn, MQHOBJ Hobj, MQLONG SelectorCount, PMQLONG pSelectors,
           MQLONG IntAttrCount, PMQLONG pIntAttrs, MQLONG CharAttrLength, PMQCHAR pCharAttrs,
           PMQLONG pCompCode, PMQLONG pReason);
void MQPUT(MQHCONN Hconn, MQHOBJ Hobj, PMQMD pMsgDesc, PMQPMO pPutMsgOpts, MQLONG BufferLength,
           PMQVOID pBuffer, PMQLONG pCompCode, PMQLONG pReason);
void MQGET(MQHCONN Hconn, MQHOBJ Hobj, PMQMD pMsgDesc, PMQGMO pGetMsgOpts, MQLONG BufferLength,
           PMQVOID pBuffer, PMQLONG pDataLength, PMQLONG pCompCode, PMQLONG pReason);
void MQCLOSE(MQHCONN Hconn, PMQHOBJ pHobj, MQLONG Options, PMQLONG pCompCode, PMQLONG pReason);
// For a JMS connection call jms::disc instead, which closes the STOMP session before it comes
// here.
void MQDISC(PMQHCONN pHconn, PMQLONG pCompCode, PMQLONG pReason);
}
