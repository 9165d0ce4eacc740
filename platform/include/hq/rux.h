// The Rux runtime as modules see it: the three tables of a call context, the session with its
// authorization service, class objects and interface references, and the session factory of the
// extension hqruxen that binds call contexts for code running outside a method call.
//
// Tables are declared in their slot order; operations used without a slot number follow the
// numbered ones. Every call carries the CallCtx, so one implementation can serve local calls and
// calls a remote transport drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hq/call_ctx.h"
#include "hq/extension.h"
#include "hq/rux_arg.h"
#include "hq/rux_class_desc.h"
#include "hq/rux_metadata.h"
#include "hq/rux_data.h"
#include "hq/rux_type_library.h"
#include "hq/status.h"

namespace hq {

class ByteStream;
class RuxEngine;
struct ComClassTables;
class MemPool;
class RuxStatistics;
class RuxServerHost;
class StatusSink;
class RuxIdentityService;
struct RuxBindOptions;
struct RuxRemoteInterface;
struct RuxInterface;
struct RuxSession;

// Every caller binds a context into storage of this size.
inline constexpr uint64_t HQ_CALL_CTX_SIZE = 224;
static_assert(sizeof(CallCtx) <= HQ_CALL_CTX_SIZE);

// Context table. Callers pass 1 as `mode` and 0 as `reserved`.
struct RuxCtxOps {
  // Ends the context. The session stays: the caller releases it next unless the context does not
  // own it (HQ_CTX_SESSION_NOT_OWNED); hqRuxCtxEnd does both.
  virtual void closeCtx(CallCtx* ctx, RuxCtxOps* table) = 0;                                  // 0
  // A string of `units` UTF-16 units; the text is the caller's to fill.
  virtual Status newString(CallCtx* ctx, uint32_t mode, uint32_t units, RuxString** out) = 0;  // 3
  virtual void freeString(CallCtx* ctx, uint32_t mode, RuxString* string) = 0;                 // 5
  // With `withElements` set, the strings of a string array are freed too.
  virtual void freeArray(CallCtx* ctx, uint32_t mode, uint32_t withElements, uint32_t type,
                         uint32_t reserved, RuxArray* array) = 0;                              // 8
  // An array of `count` zeroed elements.
  virtual Status newArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved,
                          uint64_t count, RuxArray** out) = 0;                                 // 9
  // Keeps the leading elements; new ones are zeroed, strings cut off are freed.
  virtual Status resizeArray(CallCtx* ctx, uint32_t mode, uint32_t type, uint32_t reserved,
                             uint64_t count, RuxArray** array) = 0;                            // 10
  // The interface `iid` of the component, with a reference of its own for the caller.
  virtual Status queryInterfaceOut(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                                   RuxInterface** out) = 0;                                    // 21
  // The metadata interface (hq/rux_metadata.h) by either of its identifiers, with a use of its
  // own for the caller (released through its entry 1). HQ_E_NOT_SUPPORTED when the runtime knows
  // no metadata server; HQ_E_RUX_NO_INTERFACE for another identifier.
  virtual Status metadataInterface(CallCtx* ctx, const RuxUuid* iid, RuxMetadataInterface** out,
                                   uint32_t reserved) {                                        // 29
    (void)ctx, (void)iid, (void)reserved;
    *out = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }
  // The metadata interface a peer relays: `relay` is what the peer's object answered a query for
  // a metadata interface identifier with (its own account's callers get one), and the interface
  // holds a use of its own for the caller. Its queries are answered by the peer's metadata server
  // in the peer's repository. HQ_E_INVALID_ARG for a reference of this process's.
  virtual Status relayedMetadataInterface(CallCtx* ctx, RuxInterface* relay, RuxMetadataInterface** out) {
    (void)ctx, (void)relay;
    *out = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }
  // The runtime's identity service (hq/rux_identity.h) by its identifier, with a use of its own
  // for the caller (released through its entry 1). HQ_E_NOT_SUPPORTED where the runtime offers
  // none; HQ_E_RUX_NO_INTERFACE for another identifier.
  virtual Status identityService(CallCtx* ctx, const RuxUuid* iid, RuxIdentityService** out) {
    (void)ctx, (void)iid;
    *out = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }
  // A new runtime string holding the units of `text` (null: a null *out). Callers pass 1 as both
  // mode words.
  virtual Status copyString(CallCtx* ctx, uint32_t mode, const RuxString* text, uint32_t mode2,
                            RuxString** out) {
    (void)mode2;
    if (!out) return HQ_E_INVALID_ARG;
    *out = nullptr;
    if (!text) return HQ_OK;
    Status status = newString(ctx, mode, text->units(), out);
    if (status != HQ_OK) return status;
    for (uint32_t i = 0; i < text->units(); ++i) (*out)->text()[i] = text->text()[i];
    return HQ_OK;
  }
  // The remote object a Rux URI names ("rux://HOST:PORT?noredirect,classfactory=ID[,...]",
  // hq/rux_remote.h), with one use for the caller. It connects to HOST:PORT, over TLS when the
  // URI asks for encryption ("encr=") or credentials are given (a password crosses encrypted
  // only; the peer's certificate is checked against the runtime's peer CA file), sends the Bridge
  // request naming no server and the remote-call opening naming the class `classfactory` names,
  // and logs in with `credentials` ("user=U pass=W", values percent-encoded; empty: no login, as
  // "trustedzel" asks). A "timeout=MS" word in the credentials bounds the bind and the calls of
  // the connection. Statuses as RuxRemoteInterface::call's transport ones; HQ_E_INVALID_ARG for
  // a URI it cannot read; HQ_E_PERMISSION_DENIED when credentials would cross unencrypted. The
  // credentials are never logged.
  virtual Status bindUri(CallCtx* ctx, const char16_t* uri, uint32_t uriLength,
                         const char16_t* credentials, uint32_t credentialsLength,
                         const RuxBindOptions* options, RuxRemoteInterface** out) {
    (void)ctx, (void)uri, (void)uriLength, (void)credentials, (void)credentialsLength,
        (void)options;
    if (out) *out = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }

 protected:
  ~RuxCtxOps() = default;
};

// Object table.
struct RuxObjOps {
  // Runs the ClassNew of the registered class; *out holds the creator's use.
  virtual Status createByClsid(CallCtx* ctx, const RuxUuid* clsid, CompRef** out) = 0;         // 0
  // A reference with one use (the creator's) for a class's new component.
  virtual Status newCompRef(RuxClassObject* classObject, CallCtx* ctx, CompRef** out) = 0;     // 4
  virtual Status destroyCompRef(CallCtx* ctx, CompRef* ref) = 0;                               // 5
  // The runtime's count of live components: +1 when a class made one, -1 when it is gone, 0
  // leaves it (the component itself is not kept).
  virtual Status countComponent(CallCtx* ctx, int32_t change, void* component) = 0;
  // With `mode` 1 the component becomes the one served for its class (remote callers reach it);
  // with 0 it stops being served, and calls that arrive after that are refused.
  virtual Status registerComponent(CallCtx* ctx, uint32_t mode, CompRef* ref) = 0;
  // Class objects by identifier; a class module registers at load and unregisters before unload.
  virtual Status registerClass(CallCtx* ctx, const RuxUuid* clsid, RuxClassObject* classObject) = 0;
  virtual Status unregisterClass(CallCtx* ctx, const RuxUuid* clsid) = 0;
  // The registered class object of `clsid`, or null.
  virtual RuxClassObject* findClass(CallCtx* ctx, const RuxUuid* clsid) {
    (void)ctx, (void)clsid;
    return nullptr;
  }
  // Counts the locks COM clients hold on the process's classes (IClassFactory::LockServer):
  // +1 or -1. The count never goes below 0.
  virtual Status countServerLock(CallCtx* ctx, int32_t change) {                              // 3
    (void)ctx, (void)change;
    return HQ_E_NOT_SUPPORTED;
  }
  // Makes a component of `classObject` in place (its classNew); *out holds the creator's use.
  virtual Status createComponent(CallCtx* ctx, RuxClassObject* classObject, CompRef** out) {  // 9
    (void)ctx, (void)classObject;
    *out = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }
  // A remote-call opening that names `factoryId` (the "classfactory=" of a Rux URI) reaches the
  // component served for `clsid`. HQ_E_RUX_CLASS_REGISTERED when the id names another class.
  virtual Status nameClassFactory(CallCtx* ctx, const RuxUuid* factoryId, const RuxUuid* clsid) {
    (void)ctx, (void)factoryId, (void)clsid;
    return HQ_E_NOT_SUPPORTED;
  }
  // Enters `cls` in the type library its description names (made on first use). A class entered
  // again keeps its first entry. The description must live as long as the process: a module's
  // constant (modules are never unloaded).
  virtual Status addTypeLibClass(CallCtx* ctx, const RuxClassDesc* cls) {
    (void)ctx, (void)cls;
    return HQ_E_NOT_SUPPORTED;
  }
  // The type library `libraryId` (it lives as long as the runtime): HQ_E_RUX_TYPELIB_NOT_FOUND
  // when no class was entered in it.
  virtual Status findTypeLib(CallCtx* ctx, const RuxUuid* libraryId, const RuxTypeLib** out) {
    (void)ctx, (void)libraryId;
    *out = nullptr;
    return HQ_E_NOT_SUPPORTED;
  }
  // The class catalogue: the entry of `clsid` in whichever type library holds it, or null.
  virtual const RuxClassDesc* catalogueClass(CallCtx* ctx, const RuxUuid* clsid) {
    (void)ctx, (void)clsid;
    return nullptr;
  }

 protected:
  ~RuxObjOps() = default;
};

// Call-status table: how a method hands a failure back to its caller.
struct RuxCallStatus {
  // Makes `code` the call's error and answers what the method returns. Callers pass (code, 0, 1,
  // 0): a nonzero `textWord` becomes the error text word, a nonzero `storeCode` stores the code
  // as the result code.
  virtual Status failCall(CallCtx* ctx, Status code, uint64_t textWord, uint32_t storeCode,
                          uint64_t reserved) = 0;                                              // 2
  // Raises the exception the caller put in the context's exception record (id, then code);
  // callers pass all ones and have set the text word to 0 and the result code to -1.
  virtual Status raiseException(CallCtx* ctx, uint32_t marker) = 0;                            // 3

  // "The call-status answer" for a code: the same operation as failCall with (code, 0, 1, 0).
  Status failCallStatus(CallCtx* ctx, Status code) { return failCall(ctx, code, 0, 1, 0); }
  // Raises the exception of that id and code, with no text: what the method answers.
  Status raiseWith(CallCtx* ctx, const RuxUuid& id, uint32_t code) {
    std::memcpy(ctx->exceptionRecord, id.bytes, sizeof id.bytes);
    std::memcpy(ctx->exceptionRecord + sizeof id.bytes, &code, sizeof code);
    ctx->exceptionText = 0;
    ctx->resultCode = 0xFFFFFFFFu;
    return raiseException(ctx, 0xFFFFFFFFu);
  }

 protected:
  ~RuxCallStatus() = default;
};

// The session's authorization service, asked about the caller of the context's session.
struct RuxAuthorization {
  // *isAdministrator becomes nonzero when the caller administers this service.
  virtual Status authorizeCall(CallCtx* ctx, uint8_t* isAdministrator, RuxSession* session) = 0;  // 0
  // Asks `permission` for *count references (a runtime string each, "KvtOBJ:ServerComponent/" +
  // id for a server). The granted references are moved to the front, in their order, and *count
  // becomes their number: for one reference, nonzero means granted.
  virtual Status checkPermission(CallCtx* ctx, uint32_t permission, RuxString** references,
                                 uint32_t* count) = 0;                                         // 1

 protected:
  ~RuxAuthorization() = default;
};

// Flags of a session that COM creations and event deliveries read.
struct RuxSessionState {
  uint8_t quietCreate = 0;    // COM creations note no activity and skip the engine's check
  uint8_t nativeStrings = 0;  // event texts delivered as runtime strings go to COM as they are
};

// How a session's caller came in, which says what vouches for its user name.
enum class RuxCallerKind : uint32_t {
  inProcess = 0,    // this process's own calls
  localSocket = 1,  // a process of this machine, its user named by the kernel (SO_PEERCRED)
  login = 2,        // a password the system's authentication accepted, over TLS
  boundPeer = 3,    // the peer this process connected to, calling back on that connection: its
                    // user is the account this process logged in to it as
};

// The caller of a session: how it came in, and on a local socket the peer process's user id.
struct RuxCaller {
  RuxCallerKind kind = RuxCallerKind::inProcess;
  uint32_t uid = 0;
};

// The release of a Rux runtime: the release this one is, and the first that offers FIPS
// encryption.
struct RuxRelease {
  uint32_t major = 0;
  uint32_t minor = 0;
  bool atLeast(RuxRelease other) const {
    return major > other.major || (major == other.major && minor >= other.minor);
  }
};
inline constexpr RuxRelease kRuxRuntimeRelease{9, 4};
inline constexpr RuxRelease kRuxFipsRelease{9, 3};

// A session: who is calling, and the authorization that goes with it. Counted; the last release
// ends it.
struct RuxSession {
  virtual void addRef() = 0;                                                                   // 1
  virtual void release() = 0;                                                                  // 2
  virtual RuxAuthorization* authorization() = 0;
  // The caller's user name (not terminated).
  virtual const char16_t* userName(uint32_t* length) = 0;
  // How the caller came in.
  virtual RuxCaller caller() { return {}; }
  // The metadata repository the session reads (not terminated), or null when none is set.
  virtual const char16_t* repositoryId(uint32_t* length) {
    *length = 0;
    return nullptr;
  }
  // The session's metadata object service, or null when the runtime knows no metadata server.
  virtual RuxMetadataObjects* metadataObjects() { return nullptr; }
  // The session's flags, or null: all clear.
  virtual RuxSessionState* sessionState() { return nullptr; }
  // An activity of the session begins (`code` says which; 11: a COM creation) and ends; the
  // runtime counts the session busy in between.
  virtual void noteActivityStart(uint32_t code, uint64_t r1, uint64_t r2, StatusSink* sink) {  // 19
    (void)code, (void)r1, (void)r2, (void)sink;
  }
  virtual void noteActivityEnd() {}                                                          // 16
  // The names this process answers to as a host, the primary first (at least one): the names the
  // hosting program gave the runtime, else the machine's host name. Several processes on one
  // machine with names of their own count as different hosts to the balancer's peers.
  virtual uint32_t localHostNameCount() { return 0; }
  virtual const char16_t* localHostName(uint32_t index, uint32_t* length) {
    (void)index;
    *length = 0;
    return nullptr;
  }
  // The session's mode word: 1 when connections between peers are trusted.
  virtual uint32_t securityMode() { return 0; }
  // The release of the runtime the session belongs to.
  virtual RuxRelease runtimeRelease() { return kRuxRuntimeRelease; }
  // Adds the options of an option text (`name="value"` words, read by the option tokenizer with
  // `flags`) to those every session of the process reports; a name given again reads as its last
  // value. Failures are posted to `sink` as well.
  virtual Status addOptions(const char16_t* text, uint32_t length, uint32_t flags, StatusSink* sink) {
    (void)text, (void)length, (void)flags, (void)sink;
    return HQ_E_NOT_SUPPORTED;
  }
  // The value of the session option `name` (compared without regard to case; not terminated), or
  // null when the option is not set.
  virtual const char16_t* option(const char16_t* name, uint32_t nameLength, uint32_t* length) {
    (void)name, (void)nameLength;
    *length = 0;
    return nullptr;
  }

 protected:
  ~RuxSession() = default;
};

// An interface reference handed out by the runtime: AddRef and Release, then the interface's own
// methods, each called with the context.
struct RuxInterface {
  virtual Status addRef(CallCtx* ctx, uint32_t* count) = 0;   // 0
  virtual Status release(CallCtx* ctx, uint32_t* count) = 0;  // 1
  // The same reference as an interface of a component of another process (hq/rux_remote.h),
  // or null for an in-process one.
  virtual RuxRemoteInterface* asRemote() { return nullptr; }

 protected:
  ~RuxInterface() = default;
};

// One value of an event as a sink receives it (texts UTF-16). `kind` is the argument cell's
// (RUX_ARG_UUID: `id`; RUX_ARG_STRING: `text`, a null text when its data() is null;
// RUX_ARG_ARRAY: `arrayCount` strings at `array`). The values live until deliver returns.
struct RuxEventValue {
  uint32_t kind = 0;
  RuxUuid id{};
  std::u16string_view text{};
  const std::u16string* array = nullptr;
  uint32_t arrayCount = 0;
};

// A subscriber the runtime advises on a component's outgoing interface.
struct RuxEventSink {
  // `event` is the event's method-descriptor index in its outgoing row. Copies what it keeps
  // before it returns; never waits on a peer. May be called from several threads at once.
  virtual Status deliver(uint16_t event, const RuxEventValue* values, uint32_t count) = 0;
  // The source lets go of it (unadvise, the component's end); once per accepted advise.
  virtual void release() = 0;

 protected:
  ~RuxEventSink() = default;
};

// A class as the runtime sees it.
struct RuxClassObject {
  // The new component's Init, with the record its creator prepared.
  virtual Status init(CompRef* ref, CallCtx* ctx, void* initRecord) = 0;                       // 0
  // Makes a component and its reference (through newCompRef); *out holds the creator's use.
  virtual Status classNew(CallCtx* ctx, CompRef** out) = 0;                                    // 2
  // Ends the component and drops the use the runtime held.
  virtual Status finalRelease(CallCtx* ctx, CompRef* ref) = 0;                                 // 3
  // Ends the component the way its own Close does: later calls answer 8 at once and the
  // destructor runs once no call holds the component. Harmless on a component already ended. A
  // class whose components cannot be ended from outside refuses.
  virtual Status terminate(CallCtx* ctx, CompRef* ref) {
    (void)ctx;
    (void)ref;
    return HQ_E_NOT_SUPPORTED;
  }
  // The component's interface `iid`, referenced for the caller.
  virtual Status queryInterface(CompRef* ref, CallCtx* ctx, const RuxUuid* iid,
                                RuxInterface** out) = 0;
  // The class's description, by which the runtime maps a remote call to a slot and its cells.
  // A class that is never served remotely keeps the empty one.
  virtual const RuxClassDesc& description() const {
    static constexpr RuxClassDesc kNone{};
    return kNone;
  }
  // Runs the invoke stub of `slot` with a record the runtime made; the call's status goes to
  // record->result. A slot without a stub is refused.
  virtual void invoke(size_t slot, CallRecord* record, CallCtx* ctx) {
    (void)slot;
    (void)ctx;
    record->result = HQ_E_NOT_SUPPORTED;
  }
  // Attaches `sink` to the component's outgoing interface `eventIid`: on HQ_OK the source holds
  // the sink (it calls release() when it lets go) and *cookie names the subscription for
  // unadvise. A class without outgoing interfaces refuses.
  virtual Status advise(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid, RuxEventSink* sink,
                        uint32_t* cookie) {
    (void)ref;
    (void)ctx;
    (void)eventIid;
    (void)sink;
    (void)cookie;
    return HQ_E_NOT_SUPPORTED;
  }
  // Attaches `sink` at sink index `index` (0 to 6) of the outgoing interface `eventIid` (COM
  // subscribers go at 4): HQ_E_MAP_KEY_EXISTS when the index is taken.
  virtual Status adviseAt(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid, uint32_t index,
                          RuxEventSink* sink) {
    (void)ref, (void)ctx, (void)eventIid, (void)index, (void)sink;
    return HQ_E_NOT_SUPPORTED;
  }
  // The tables the class published for COM clients, or null: the class has no COM objects.
  virtual const ComClassTables* comTables() const { return nullptr; }
  // What the module's entry found of the class in the runtime's type library; nothing for a
  // class no module entry looked up.
  virtual RuxClassMetadata metadata() const { return {}; }
  // Detaches the subscription `cookie` of `eventIid`; the source releases its sink.
  virtual Status unadvise(CompRef* ref, CallCtx* ctx, const RuxUuid& eventIid, uint32_t cookie) {
    (void)ref;
    (void)ctx;
    (void)eventIid;
    (void)cookie;
    return HQ_E_NOT_SUPPORTED;
  }

 protected:
  ~RuxClassObject() = default;
};

class RuxSessionFactory;

// What every session of the process reports about its host (RuxSession::localHostName, option,
// securityMode).
struct RuxSessionSettings {
  std::vector<std::u16string> hostNames;  // the primary first; empty: the machine's host name
  uint32_t securityMode = 0;
  std::vector<std::pair<std::u16string, std::u16string>> options;  // name, value
};

// A reference the peer of an opened connection exported to this process (export id 0: none).
struct RuxPeerRef {
  uint32_t exportId = 0;
  RuxUuid iid{};
};

// One input of a call on an opened connection, in the method's declaration order.
struct RuxCallInput {
  uint32_t kind = 0;               // RUX_ARG_STRING, RUX_ARG_I32 or RUX_ARG_INTERFACE
  const char16_t* text = nullptr;  // a string's units; null is a null string
  uint32_t units = 0;
  int32_t i32 = 0;
  // An interface: the interface `iid` of the component the connection serves, exported to the
  // peer with one use (its calls through it run in the connection's session).
  RuxUuid iid{};
};

// The answer to a request on an opened connection that nobody waits for.
class RuxPeerAnswer {
 public:
  // Told once: HQ_OK with a call's method status in `result`, or a query's reference in `ref`
  // (one use, for release()); else the status of the peer's error frame, HQ_E_TIMEOUT (the
  // connection's deadline passed) or HQ_E_CLOSED. On the connection's reader thread, or on the
  // thread that ended the connection: it must not wait.
  virtual void answered(Status status, uint32_t result, const RuxPeerRef& ref) = 0;

 protected:
  ~RuxPeerAnswer() = default;
};

// A remote-call connection this process opened as the caller on a stream it took over. Its
// entries may be called from any thread, each waiting at most its time-out; once the connection
// ended they answer HQ_E_CLOSED.
class RuxPeerConnection {
 public:
  // The peer's root reference from its welcome (one use, handed back by close()).
  virtual RuxPeerRef root() const = 0;
  // A reference to interface `iid` of the object behind `of`, one use for release():
  // HQ_E_RUX_NO_INTERFACE when the object does not offer it; HQ_E_TIMEOUT, HQ_E_CLOSED.
  virtual Status query(const RuxPeerRef& of, const RuxUuid& iid, RuxPeerRef* out) = 0;
  // Calls method `index` of `target`: HQ_OK with the method's status in *result (its outputs
  // are dropped), or the status of the peer's error frame, HQ_E_TIMEOUT once `timeoutMs` passed,
  // HQ_E_CLOSED.
  virtual Status call(const RuxPeerRef& target, uint16_t index, const RuxCallInput* inputs,
                      uint32_t count, uint32_t timeoutMs, uint32_t* result) = 0;
  // query() and call() without waiting: HQ_OK once asked, and `answer` is told once; on a
  // failure it is never told.
  virtual Status queryAsync(const RuxPeerRef& of, const RuxUuid& iid, RuxPeerAnswer* answer) = 0;
  virtual Status callAsync(const RuxPeerRef& target, uint16_t index, const RuxCallInput* inputs,
                           uint32_t count, RuxPeerAnswer* answer) = 0;
  // The deadline the connection was opened with no longer applies.
  virtual void settle() = 0;
  virtual void release(const RuxPeerRef& ref) = 0;
  // HQ_OK while the connection lives, else why it ended.
  virtual Status ended() const = 0;
  // The CallCtx::connectionId the peer's calls on this connection carry.
  virtual uint64_t connectionId() const = 0;
  // Ends the connection without waiting (the runtime finishes it on a thread of its own) and
  // frees the handle.
  virtual void close() = 0;

 protected:
  ~RuxPeerConnection() = default;
};

// The factory cell a caller may hand to hqRuxSessionBind: a factory to use instead of loading
// hqruxen, and a word for the bind operation (callers binding for a configuration put its pool).
struct RuxFactoryCell {
  RuxSessionFactory* factory = nullptr;
  MemPool* pool = nullptr;
};

class RuxSessionFactory {
 public:
  // Fills the context in `storage` (at least sizeof(CallCtx) of `size` bytes) with a session of
  // its own.
  virtual Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) = 0;  // 11

 protected:
  ~RuxSessionFactory() = default;
};

// The object the entry of hqruxen returns.
class RuxExtension : public ExtModuleHeader {
 public:
  // The session factory (it outlives this object); null when there is none.
  virtual RuxSessionFactory* sessionFactory(uint64_t reserved1, uint64_t reserved2,
                                            StatusSink* sink) = 0;  // 22
  // The statistics service of the runtime's components (it outlives this object).
  virtual RuxStatistics* statistics() = 0;
  // Serves remote calls on a connection accepted elsewhere (the local socket, the own Rux port
  // after a Bridge request naming no server): reads the opening and hello after `preread`, makes
  // the session with the caller's identity, exports the registered component of the class the
  // hello names, and runs on the connection's own threads. Takes the stream in every case;
  // returns at once. Connections end at shutdown.
  virtual Status serveConnection(ByteStream* stream, const uint8_t* preread, size_t prereadSize,
                                 const char16_t* peerAddress, uint32_t peerAddressLength) = 0;
  // Closes every served connection (calls running in them fail); the teardown calls it before
  // the component goes. Opened connections end with them.
  virtual void endConnections() = 0;
  // Opens a remote-call session as the caller on a connected stream taken over from elsewhere
  // (a launched server's Connect Back connection), on which the caller has sent the opening and
  // a hello of method 0 itself (platform/rux/wire/opening_bytes.h) and gathered the peer's answer
  // on readiness: `preread` holds the bytes read from it since, the peer's opening and first
  // frame whole, so that the opening waits for nothing. The interfaces of the component served
  // for `servedClass` may be handed to the peer as call inputs; its calls through them run in a
  // session of `caller`. The connection is one of the served ones: endConnections and the end
  // of that component end it; so does its deadline, `settleMs` from now (0: none), unless it is
  // settled first (RuxPeerConnection::settle), its requests then answered HQ_E_TIMEOUT. Takes
  // the stream in every case. HQ_OK with *out, the status of the peer's refusal,
  // HQ_E_RUX_CLASS_NOT_REGISTERED when nothing is served for `servedClass`, HQ_E_TIMEOUT,
  // HQ_E_CLOSED.
  virtual Status openConnection(ByteStream* stream, const uint8_t* preread, size_t prereadSize,
                                const RuxUuid& servedClass, const char16_t* caller,
                                uint32_t callerLength, uint32_t settleMs,
                                RuxPeerConnection** out) = 0;
  // Lends the generic server services (hq/rux_server_services.h) the hosting program's server
  // state and stop; null takes them back. The host must outlive its use.
  virtual void setServerHost(RuxServerHost* host) = 0;
  // Names the metadata server the contexts' metadata interface and the sessions' object service
  // reach, and the sessions' repository (the settings are copied). Before the first use; a
  // malformed address is HQ_E_INVALID_ARG.
  virtual Status setMetadataServer(const RuxMetadataSettings& settings) = 0;
  // The COM engine (it outlives this object), or null where there is none.
  virtual RuxEngine* comEngine() { return nullptr; }
  // Sets what every session reports about its host (copied). Before the first context is bound;
  // an empty host name or one that repeats another (without regard to case) is HQ_E_INVALID_ARG.
  virtual Status setSessionSettings(const RuxSessionSettings& settings) {
    (void)settings;
    return HQ_E_NOT_SUPPORTED;
  }

 protected:
  ~RuxExtension() = default;
};

}  // namespace hq
