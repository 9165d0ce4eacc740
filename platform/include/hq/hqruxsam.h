// The listener extension hqruxsam: TCP listeners whose ports carry one or more listener protocols,
// the protocol handlers registered per protocol kind, the table of accepted connections, the
// Bridge request reader and the hand-over of a client's socket to a launched server.
//
// Threads: the extension's callback threads take turns waiting for socket readiness, and the thread
// a readiness wakes runs the protocol handler or conversation entry itself; entries never run two
// at once for one connection. No entry should wait for a peer: sends never wait, and a long
// reply goes out part by part on output reports (HQ_REARM_OUTPUT).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class ByteStream;
class ListenerConnection;
class SecurityCredential;
class ListenerService;
class StatusSink;

// Listener protocol kinds index the six per-port protocol flags (1 Bridge, 3 Connect Back,
// 4 Operator, 5 UUID; 0 and 2 are not opened by the hatcher but may be registered).
inline constexpr uint32_t HQ_LISTEN_PROTOCOL_COUNT = 6;
inline constexpr uint32_t HQ_PROTO_BRIDGE = 1;
inline constexpr uint32_t HQ_PROTO_CONNECT_BACK = 3;
inline constexpr uint32_t HQ_PROTO_OPERATOR = 4;
inline constexpr uint32_t HQ_PROTO_UUID = 5;

// Listener flags of createListener.
inline constexpr uint32_t HQ_LISTENER_OPTION = 1;  // the port was opened with option bit 0
inline constexpr uint32_t HQ_LISTENER_TLS = 4;     // TLS is to be served (a warning without a certificate)

// The system error createListener reports when the address is in use. The callers compare with
// this number whatever the operating system's own code is.
inline constexpr uint32_t HQ_SYSERR_ADDRESS_IN_USE = 10048;

// The named value (decimal text) a host sets before it loads the service: the most connections
// one port holds at once; a client beyond it is closed as soon as it is accepted. Without it a
// port holds at most three quarters of the process's open-file limit.
inline constexpr char16_t HQ_LISTENER_PORT_CONNECTIONS[] = u"LISTENER.PORTCONNECTIONS";
inline constexpr uint32_t HQ_LISTENER_PORT_CONNECTIONS_LENGTH = 24;

// The named values (file names, text) a host sets before it loads the service for TLS: the
// certificate chain and the private key, PEM. With them, a connection that opens with a TLS
// handshake is served encrypted, its protocols told apart on the decrypted bytes; without them
// such a connection is refused. Clear clients are served beside encrypted ones on every port, one
// made with HQ_LISTENER_TLS too. Loaded once, when the service is made: a file that cannot be used fails it.
inline constexpr char16_t HQ_LISTENER_TLS_CERT[] = u"LISTENER.TLSCERT";
inline constexpr uint32_t HQ_LISTENER_TLS_CERT_LENGTH = 16;
inline constexpr char16_t HQ_LISTENER_TLS_KEY[] = u"LISTENER.TLSKEY";
inline constexpr uint32_t HQ_LISTENER_TLS_KEY_LENGTH = 15;

// The named value (text) a host sets before it loads the service: the addresses every listener
// made for no host in particular binds to, one socket each, separated by commas (numeric IPv4 or
// IPv6 addresses or host names). Without it such a listener binds to every local address.
inline constexpr char16_t HQ_LISTENER_ADDRESSES[] = u"LISTENER.ADDRESSES";
inline constexpr uint32_t HQ_LISTENER_ADDRESSES_LENGTH = 18;

// Read flags: return what has arrived (at least one byte, waiting for it when nothing has);
// without it a read fills the whole count or fails.
inline constexpr uint32_t HQ_READ_PARTIAL = 0x20000000u;
// Return what has arrived without waiting (0 bytes and HQ_OK when nothing has): the read of a
// data report, which must not hold the callback thread for a peer that sent only part.
inline constexpr uint32_t HQ_READ_NOW = 0x40000000u;
// How long a read that waits gives up after, and what an answer a peer owes is given by default.
inline constexpr uint32_t HQ_LISTENER_READ_TIMEOUT_MS = 30 * 1000;

// Rearm flags. HQ_REARM_OUTPUT: the next data report comes once the connection's queued output is
// below HQ_OUTPUT_RESUME_MARK (at once when it is already), whether or not input waits, and no
// input is reported before it. A conversation that answers with more than it wants queued at once
// (a long reply) sends a part, asks for this report and sends the next part in it, so that no
// callback thread waits for a peer.
inline constexpr uint32_t HQ_REARM_OUTPUT = 1;

// Output a connection queues for a slow reader. A send that would take the queue beyond
// HQ_OUTPUT_QUEUE_LIMIT is refused whole (HQ_E_OUTPUT_FULL); input is not reported while the queue
// holds HQ_OUTPUT_RESUME_MARK bytes or more, so a conversation that answers what it reads never
// meets the limit when each answer is below the difference.
inline constexpr uint64_t HQ_OUTPUT_QUEUE_LIMIT = 1024 * 1024;
inline constexpr uint64_t HQ_OUTPUT_RESUME_MARK = 64 * 1024;

// The named value (decimal text, whole seconds) a host sets before it loads the service: a
// connection whose peer takes none of its queued output for this long fails as if the peer had
// reset it (the conversation's abort entry runs), and one that has ended waits at most this long
// for its peer to take the rest. Without it, HQ_LISTENER_SEND_TIMEOUT_DEFAULT seconds.
inline constexpr char16_t HQ_LISTENER_SEND_TIMEOUT[] = u"LISTENER.SENDTIMEOUT";
inline constexpr uint32_t HQ_LISTENER_SEND_TIMEOUT_LENGTH = 20;
inline constexpr uint32_t HQ_LISTENER_SEND_TIMEOUT_DEFAULT = 30;

// The named value (decimal text, whole seconds) a host sets before it loads the service: a
// connection that has not sent its first complete message this long after its accept (a Bridge
// request, a Connect Back hello, a line of the Operator, a UUID request; on the own Rux port the
// remote-call opening and hello after the request) is closed. A port of Connect Back alone allows
// at most HQ_CONNECT_BACK_HELLO_SECONDS, since its hello comes from a program this host launched.
// Without it, HQ_LISTENER_FIRST_MESSAGE_TIMEOUT_DEFAULT seconds.
inline constexpr char16_t HQ_LISTENER_FIRST_MESSAGE_TIMEOUT[] = u"LISTENER.FIRSTMESSAGETIMEOUT";
inline constexpr uint32_t HQ_LISTENER_FIRST_MESSAGE_TIMEOUT_LENGTH = 28;
inline constexpr uint32_t HQ_LISTENER_FIRST_MESSAGE_TIMEOUT_DEFAULT = 30;
inline constexpr uint32_t HQ_CONNECT_BACK_HELLO_SECONDS = 5;

// The named value (decimal text) a host sets before it loads the service: the most connections a
// port of Connect Back alone holds at once (and never more than the per-port cap). When it is
// full, the oldest connection that has not yet said which launch it is makes room for a new one;
// a new one is refused only when every connection held has. Without it,
// HQ_LISTENER_CONNECT_BACK_CONNECTIONS_DEFAULT.
inline constexpr char16_t HQ_LISTENER_CONNECT_BACK_CONNECTIONS[] =
    u"LISTENER.CONNECTBACKCONNECTIONS";
inline constexpr uint32_t HQ_LISTENER_CONNECT_BACK_CONNECTIONS_LENGTH = 31;
inline constexpr uint32_t HQ_LISTENER_CONNECT_BACK_CONNECTIONS_DEFAULT = 512;

// Connection table find flags: the found connection comes back held (one more reference).
inline constexpr uint32_t HQ_CONN_FIND_HELD = 0x2000000u;

// Conversation modes a protocol sets on the connections it takes.
inline constexpr uint32_t HQ_CONV_MODE_CONNECT_BACK = 2;
inline constexpr uint32_t HQ_CONV_MODE_OPERATOR = 4;
inline constexpr uint32_t HQ_CONV_MODE_UUID = 5;

// The tag of a conversation record: the four bytes "nevo".
inline constexpr uint32_t HQ_CONVERSATION_TAG = 0x6f76656eu;

// What the listener hands a data report or an abort: the connection it is about (find it in the
// table to use it) and the sink of the report, or null.
struct ListenerEvent {
  uint32_t connectionId = 0;
  uint32_t reserved = 0;
  StatusSink* sink = nullptr;
};

// The leading part of the record a protocol attaches to a connection it has taken. The listener
// calls dataReady when bytes are waiting, or when the output room asked for with HQ_REARM_OUTPUT
// came (one report at a time per connection); abort when the connection failed (reset by the
// peer, a socket error, or a peer that took no output for the send time-out); and destroy once
// the last reference to the connection is gone.
struct ConversationRecord {
  uint32_t tag = HQ_CONVERSATION_TAG;
  Status (*destroy)(ConversationRecord* self) = nullptr;
  void (*dataReady)(ListenerService* listener, ListenerEvent* event) = nullptr;
  void (*abort)(ListenerService* listener, ListenerEvent* event, StatusSink* sink) = nullptr;
};

// A handler and its context, registered per protocol kind for the life of the service.
struct ProtocolBinding;
using ProtocolHandler = Status (*)(ProtocolBinding* binding, ListenerConnection* connection);
struct ProtocolBinding {
  ProtocolHandler handler = nullptr;
  void* context = nullptr;
};

// What came with a new connection, handed to the protocol handler through the connection.
//
// A handler answers:
// - 0 after it cleared `connection` and called release: it took the connection (usually with a
//   record attached; data reports go to the record from now on);
// - 0 with the back pointer still set: it waits for more bytes; the listener calls it again with
//   everything that arrived so far, up to the listener's input limit, then refuses the connection;
// - HQ_E_NO_MORE: the bytes are not for this protocol; the next protocol of the port is tried;
// - anything else: the connection ends (once what was sent has gone).
struct ListenerAcceptInfo {
  const uint8_t* data = nullptr;
  uint32_t count = 0;
  uint16_t port = 0;  // the local port the connection came in on
  uint8_t protocols[HQ_LISTEN_PROTOCOL_COUNT] = {};
  ListenerConnection* connection = nullptr;  // back pointer; cleared by a handler that takes over
  void (*release)(ListenerAcceptInfo* self) = nullptr;
};

// The Bridge conversation of a connection, made by readRequest and kept by the connection. The
// Bridge handler reads it and sets its entries. When the handler has returned 0 the listener goes
// on (docs/protocols.md, "Bridge conversation"):
// - a conversation given a final status through fail is refused: the client gets the refusal
//   answer with the messages posted to replySink and to the sink of the entries;
// - findServer(conversation, sink), when set; a nonzero status refuses;
// - reply first when both reply and obtainServer are set (an old client of a cluster): its
//   HQ_E_NO_MORE ends the conversation (it answered), 0 without an answer goes on; then
//   obtainServer; reply alone when only it is set (a reconnect definition). HQ_E_NO_MORE from
//   either means the entry answered the client itself; another nonzero status refuses;
// - obtainServer answering HQ_E_BRIDGE_PARKED parks the conversation (no server can take the
//   client yet): no thread is held and nothing more is read; the handler holds a reference of the
//   connection and calls resume once, from any thread, after which obtainServer runs again on a
//   listener thread and the conversation goes on as after the first run (a connection ended
//   meanwhile runs nothing); a fail ends a parked conversation as it ends one in its entries;
// - clientAttach once obtainServer answered 0; the conversation then waits for the hand-over,
//   reading nothing more of the client: fail ends the wait, from any thread, on a connection
//   found held (HQ_E_CLOSED with handOverState 2: the launched server has the client, and from
//   then on the listener neither reads, writes nor shuts down its socket; handOverState is 0
//   again after the call when the wait had ended first, the client being refused; another
//   status: the client gets the refusal, with what was posted to replySink until the last hold
//   was released). handOverTimeoutMs passing refuses with HQ_E_TIMEOUT, after handOverTimedOut
//   (when set) was told, on the listener's own thread: it must not wait there; a client that
//   closes or resets ends the wait too;
// - relisten when it is still set as the conversation ends (obtainServer clears it once a launched
//   server has the port);
// - none of them set: the remote-call protocol of the port's own class, served by the runtime on
//   this connection, the bytes after the request being its first.
// The entries run on the listener's thread, one at a time; `sink` and the call context's sink
// collect messages for the client.
struct BridgeConversation;
struct CallCtx;
using BridgeFindServer = Status (*)(BridgeConversation* conversation, StatusSink* sink);
using BridgeEntry = Status (*)(BridgeConversation* conversation, CallCtx* ctx);
using BridgeNotice = void (*)(BridgeConversation* conversation);

// What a request names beyond the server: the class it wants (16 bytes in GUID layout; all zero
// with classIdGiven 0 when it names none) and the server's SVID (null when it names none).
struct BridgeRequestDetails {
  uint8_t classId[16] = {};
  uint8_t classIdGiven = 0;
  const char16_t* svid = nullptr;
  uint32_t svidLength = 0;  // in units
};

// The no-redirect flag of a request from version 2 on: bit 0x20 of byte 13.
inline constexpr size_t HQ_BRIDGE_FLAGS_AT = 13;
inline constexpr uint8_t HQ_BRQ_NO_REDIRECT = 0x20;

struct BridgeConversation {
  // Gives the conversation its final status (the first one stays); nonzero: the caller must now
  // release the connection. This listener ends the connection itself and answers 0.
  uint8_t (*fail)(BridgeConversation* self, Status status, uint32_t reserved) = nullptr;
  // Sends the client the listener's redirect answer (server id, host, port, and the identity and
  // credential when given; lengths in units) and ends the conversation: HQ_E_NO_MORE once sent.
  // A credential goes only over an encrypted connection: on a clear one the redirect is refused
  // (HQ_E_BRIDGE_CLEAR_CREDENTIAL) and nothing is sent.
  Status (*redirect)(BridgeConversation* self, CallCtx* ctx, const char16_t* serverId,
                     uint32_t serverIdLength, const char16_t* host, uint32_t hostLength,
                     uint32_t port, const char16_t* identity, uint32_t identityLength,
                     const char16_t* credential, uint32_t credentialLength) = nullptr;
  // 2 once a launched server has the client's connection; put back to 0 by a fail that came
  // after the wait had ended.
  uint32_t handOverState = 0;
  ListenerConnection* connection = nullptr;
  uint8_t replied = 0;  // 1 once an entry sent its own answer
  // Made by the handler when it refuses, with the messages for the client; released with the
  // conversation.
  StatusSink* replySink = nullptr;
  uint8_t versionMajor = 0;  // of the request
  uint8_t versionMinor = 0;
  const BridgeRequestDetails* details = nullptr;  // always given
  const uint8_t* packet = nullptr;                // the request as received
  uint32_t packetLength = 0;
  // The client's user name and secret (NUL-terminated; null when the request names none). The
  // secret is wiped, with the packet, when the conversation ends.
  const char16_t* loginName = nullptr;
  const char16_t* secret = nullptr;
  void* transfer = nullptr;  // the connection-transfer record of a hand-over
  const char16_t* securityText = nullptr;
  int32_t securityTextLength = 0;
  const char16_t* serverName = nullptr;  // the server's name or id; null when none is named
  int32_t serverNameLength = 0;
  void* transport = nullptr;  // the connection's transfer object of a hand-over
  BridgeFindServer findServer = nullptr;
  BridgeEntry obtainServer = nullptr;
  BridgeEntry reply = nullptr;
  BridgeNotice clientAttach = nullptr;
  BridgeNotice relisten = nullptr;
  BridgeNotice handOverTimedOut = nullptr;
  // The handler's name for what it launched for this client (its handOverTimedOut reads it).
  uint8_t launchedKey[16] = {};
  uint16_t serverVersion = 0;  // (major << 8 | minor) of the chosen server, when known
  void* state = nullptr;       // the handler's own, for its entries
  double generation = 0;       // the configuration generation the request was accepted under
  void* server = nullptr;      // the server definition in hand
  // The encryption rules the client is held to: required level and the algorithms, as a list and
  // as the encoded bytes the client is sent.
  uint32_t encryptionLevel = 0;
  uint32_t algorithmCount = 0;
  const void* algorithms = nullptr;
  const uint8_t* encoded = nullptr;
  uint32_t encodedSize = 0;
  int32_t loginNameLength = 0;  // in units
  // The authenticated identity of the client, or null: a claimed login name is not one.
  const char16_t* identity = nullptr;
  int32_t identityLength = 0;
  const char16_t* resource = nullptr;  // null when the request names none
  uint64_t resourceLength = 0;
  const char16_t* locale = nullptr;  // null when the request names none
  uint32_t localeLength = 0;
  // The application the client runs, by which its server's options are looked up; null when the
  // request names none.
  const char16_t* applicationName = nullptr;
  uint32_t applicationNameLength = 0;
  uint32_t launchFlags = 0;  // of the chosen server's launch service
  Status finalStatus = 0;    // set by fail
  // The credential of the authenticated identity, or null; released by the listener when the
  // conversation ends.
  SecurityCredential* credential = nullptr;
  // How long a conversation whose server was obtained waits for the hand-over (0: 60000 ms)
  // before the client is refused with HQ_E_TIMEOUT.
  uint32_t handOverTimeoutMs = 0;
  // Asks for obtainServer again, for a conversation it parked (HQ_E_BRIDGE_PARKED). Any thread;
  // it never waits, and never runs the entry on the calling thread.
  void (*resume)(BridgeConversation* self) = nullptr;
  // The handler's: the deadline its parked client keeps across its runs (monotonic ms; 0 before
  // the first).
  uint64_t parkedUntil = 0;
  // The handler's: what work done for its parked client away from the listener's threads left
  // for the entry's next run.
  Status parkedOutcome = 0;
};

// What handOverTimeoutMs 0 stands for.
inline constexpr uint32_t HQ_HAND_OVER_TIMEOUT_DEFAULT_MS = 60000;

// One accepted connection.
//
// References: the connection is accepted with one reference. find and addRef add one; release
// drops one. When the last is dropped the connection ends: the attached record's destroy is
// called, and the socket closes gracefully: once what was sent has gone to the system, the
// sending side is shut down and input is read and dropped until the peer closes (at most 64 KiB
// of it, and a few seconds once the peer has everything), so that input the conversation never
// read cannot make the system reset the connection and lose the reply.
class ListenerConnection {
 public:
  virtual void release() = 0;  // slot 2
  // Reads into dest: *count holds the capacity and receives the bytes read. Without
  // HQ_READ_PARTIAL it fills the whole capacity. HQ_E_CLOSED when the peer closed first,
  // HQ_E_TIMEOUT when the bytes do not come within the listener's read time.
  virtual Status read(void* dest, uint64_t* count, uint32_t flags, uint64_t reserved) = 0;
  // Asks for the next data report: when input waits (flags 0), or when output has room
  // (HQ_REARM_OUTPUT). Without a call, input is reported after every entry anyway.
  virtual Status rearm(uint32_t flags) = 0;
  // Writes what the socket takes now and queues the rest, which is written as the socket drains;
  // never waits. HQ_E_OUTPUT_FULL (nothing queued) when the queue would exceed
  // HQ_OUTPUT_QUEUE_LIMIT; HQ_E_CLOSED once the connection ended or was closed.
  virtual Status send(const void* bytes, uint64_t count, uint32_t flags) = 0;
  // Ends the connection once what was sent has gone. References stay valid until released.
  virtual Status close() = 0;
  // Atomic add of one reference.
  virtual void addRef() = 0;
  // The peer owes an answer to what it was sent (a launched server to the forwarded request):
  // from now, it has timeoutMs for it (its input is reported as any input is). The deadline
  // holds across reports (an answer may come in parts) until a call with 0 drops it; once it has
  // passed, the connection fails as a peer that takes no output does (its abort entry runs), so
  // that no entry ever waits for the answer. HQ_E_CLOSED once the connection ended or was closed.
  virtual Status awaitAnswer(uint32_t timeoutMs) = 0;

  const char16_t* peerAddress = nullptr;  // numeric address text of the peer
  uint32_t peerAddressLength = 0;         // in units
  uint32_t id = 0;                        // connection id in the table; never 0
  uint16_t localPort = 0;
  // Set once, by compare-and-swap from 0, by whoever ends the connection first.
  std::atomic<uint32_t> status{0};
  // Set by the protocol that takes the connection (inside its handler or a later entry).
  ConversationRecord* record = nullptr;
  uint32_t mode = 0;
  // While the handler decides: what came with the connection; null once taken.
  ListenerAcceptInfo* acceptInfo = nullptr;
  // The Bridge request, once readRequest has read it whole (owned by the connection).
  const uint8_t* request = nullptr;
  uint32_t requestLength = 0;
  BridgeConversation* bridge = nullptr;  // made with the request
  uint8_t encrypted = 0;                  // 1 once the connection opened with a TLS handshake

 protected:
  ~ListenerConnection() = default;  // ends through release
};

// A listening socket for one port.
class Listener {
 public:
  // Closes the listening socket; connections accepted through it go on. Within a carry window
  // (ListenerService::beginCarry) the service keeps the socket instead.
  virtual void destroy() = 0;  // slot 2
  // Starts accepting. The two arguments are the caller's hints on how the port is used (one
  // client at a time; a security package); this listener serves alike either way.
  virtual Status start(uint32_t first, uint32_t second) = 0;  // slot 3
  virtual uint16_t boundPort() = 0;                           // slot 4

 protected:
  ~Listener() = default;
};

// The extension object returned by the entry hqruxsam.
class ListenerService : public ExtModuleHeader {
 public:
  // Binds a listening socket to host (UTF-16, hostLength units; empty: every local address) and
  // port (0: one the system chooses; see boundPort). protocols points to protocolCount flags.
  // Null when the socket cannot be made; *systemError (when given) then receives
  // HQ_SYSERR_ADDRESS_IN_USE for an address in use, else the system's error number.
  virtual Listener* createListener(const char16_t* host, uint32_t hostLength, uint16_t port,
                                   uint32_t protocolCount, const uint8_t* protocols,
                                   uint32_t flags, uint32_t* systemError) = 0;
  // Registers the binding whose handler takes connections of this kind; the binding must live as
  // long as the service. A second registration of a kind replaces the first.
  virtual Status registerHandler(uint32_t kind, ProtocolBinding* binding) = 0;
  // Takes the whole Bridge request of a connection whose first bytes are a Bridge request and
  // keeps it in connection->request, with its conversation in connection->bridge; bytes that came
  // after the request are kept for whoever serves the connection next. Never reads the socket:
  // the listener offers a Bridge connection to its handler only once the request has come whole
  // (gathered on readiness, its length checked against the input limit before anything is
  // allocated), so HQ_E_BUFFER_SHORT means the bytes offered hold no whole request. The request's fields fill
  // the conversation; malformed ones fail it (HQ_E_BRIDGE_FIELD) and 0 is still answered, so
  // that the handler applies the port's rules before the client hears the refusal.
  virtual Status readRequest(ListenerConnection* connection) = 0;
  // The connection with this id, held (one more reference, whatever the flags: callers pass
  // HQ_CONN_FIND_HELD), or null when it is unknown or has ended.
  virtual ListenerConnection* findConnection(uint32_t flags, uint32_t id) = 0;
  // Releases the table entry of a find (the connection reference stays).
  virtual void releaseFound(ListenerConnection* connection) = 0;

  // Connection transfer over a launch's private AF_UNIX channel (a SOCK_SEQPACKET pair): one
  // message carries the record and, beside it, the client's socket.
  // Sends a duplicate of the connection's socket with the record. An encrypted connection cannot
  // go (its TLS state stays in this process): HQ_E_TLS_NOT_TRANSFERABLE, with a log line.
  virtual Status transferConnection(int channel, ListenerConnection* connection,
                                    const void* record, uint64_t size) = 0;
  // Receives one message: the record (at most capacity bytes; a longer one is refused) and the
  // descriptor that came with it (-1 when none came; close-on-exec set).
  virtual Status receiveConnection(int channel, void* record, uint64_t capacity, uint64_t* size,
                                   int* descriptor) = 0;

  // The client's socket as a launched server is to inherit it. A clear connection: its own socket
  // (the listener reads no more of it; after the hand-over the listener's copy closes without a
  // shutdown). An encrypted one: one end of a socket pair, whose other end the listener relays
  // to and from the TLS client once the conversation ended handed over. The same descriptor on
  // every call; -1 and a status when there is none. The descriptor stays the listener's.
  virtual Status clientSocketForChild(ListenerConnection* connection, int* fd) = 0;
  // Moves the client's bytes that came after the request, which the listener read already, into
  // dest (at most capacity; at most 64 KiB were kept). They are the launched server's first.
  virtual Status takeInput(ListenerConnection* connection, uint8_t* dest, uint32_t capacity,
                           uint32_t* size) = 0;
  // Takes the socket out of the listener as a stream (clear or TLS) for a new owner, with the
  // bytes read but not consumed (at most capacity; HQ_E_BUFFER_SHORT and nothing taken when they
  // do not fit). The connection then ends without touching the socket.
  virtual Status takeStream(ListenerConnection* connection, ByteStream** stream, uint8_t* preread,
                            uint32_t capacity, uint32_t* prereadSize) = 0;

  // The listener's own release (major, minor, third), which users check before they rely on the
  // protocols and transfer above. getVersion answers something else: the extension interface
  // version every module reports. A service that keeps no release of its own answers
  // HQ_E_NOT_SUPPORTED.
  virtual Status listenerVersion(uint64_t* /*major*/, uint64_t* /*minor*/, uint64_t* /*third*/) {
    return HQ_E_NOT_SUPPORTED;
  }

  // A carry window, as a service manager's reload keeps its sockets: from beginCarry to endCarry
  // a listener that is destroyed keeps its bound socket listening without accepting (clients
  // wait in its backlog), and a createListener for the same host and port takes that socket
  // back, serving the protocols it now names; endCarry closes every socket not taken back. One
  // window at a time. A service that carries nothing closes sockets at destroy, as outside a
  // window.
  virtual void beginCarry() {}
  virtual void endCarry() {}

  // Stops serving for good, as the owner's teardown begins: nothing more is accepted or reported,
  // every entry already running or asked for has returned, and every connection is ended (its
  // record destroyed once its last reference goes). Entries still due later, such as the end of
  // a connection someone else holds, run on the thread that causes them. Listeners may still be
  // destroyed and connections released afterwards.
  virtual void stopServing() {}
};

}  // namespace hq
