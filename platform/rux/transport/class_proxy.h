// A client's view of a described Rux class across a remote-call connection: methods found by
// name in the class description, calls built from typed inputs in declaration order, replies read
// back by the described output kinds. Generic over any RuxClassDesc.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hq/rux_class_desc.h"
#include "hq/status.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/wire/call_value.h"
#include "platform/rux/wire/frame_bodies.h"

namespace hq::transport {

// A method as a remote caller reaches it: through interface row `row`, at method-descriptor
// index `index` of that interface.
struct ProxyMethod {
  const RuxClassDesc* cls = nullptr;
  size_t row = 0;
  uint16_t index = 0;
  size_t slot = 0;

  const RuxInterfaceDesc& interface() const { return cls->interfaces[row]; }
  const RuxMethodDesc& method() const { return cls->methods[slot]; }
};

// The name a method has in its interface: its logger path after the interface name
// ("Refresh", "LoadBalanceID.Get").
std::string_view ruxMethodName(const RuxMethodDesc& method);
// The versioned name of an interface, "<name>_1_<minor>".
std::string ruxInterfaceVersionName(const RuxInterfaceDesc& itf);
// Whether a remote caller may call the method: it has a stub and no parameter stays in-process.
bool ruxRemotelyCallable(const RuxMethodDesc& method);

// Every remotely callable method of the incoming interfaces, interface by interface in row
// order and each in interface order (a later version lists what it inherits too).
std::vector<ProxyMethod> ruxProxyMethods(const RuxClassDesc& cls);

// Finds the method `name` names, as its interface calls it or as its trace name (which tells
// apart two methods of one name). `interfaceName`, when not empty, is an interface's name (any
// version) or its versioned name. When several interface versions reach the same slot, the
// earliest row is taken. HQ_E_RUX_NO_METHOD when nothing matches, HQ_E_INVALID_ARG when
// different methods do; *why says which in words.
Status findProxyMethod(const RuxClassDesc& cls, std::string_view name,
                       std::string_view interfaceName, ProxyMethod* out, std::string* why);

// Makes the values of a call: one input per described input parameter, in declaration order,
// each checked against its kind (and element kind); the outputs declared between them.
// HQ_E_INVALID_ARG for a wrong number of inputs, HQ_E_RUX_VALUE_KIND for a value of another
// shape; *why names the parameter.
Status buildCallValues(const RuxMethodDesc& method, std::vector<wire::WireData> inputs,
                       std::vector<wire::CallValue>* out, std::string* why);

// One output of a reply with the parameter that describes it.
struct ProxyOutput {
  const RuxParamDesc* param = nullptr;
  wire::CallValue value;
};

struct ProxyResult {
  uint32_t status = 0;  // the method's result; wire::kExceptionStatus when it raised
  std::vector<ProxyOutput> outputs;  // in declaration order; empty when a failed call sent none
  std::optional<std::u16string> errorText;
  RuxUuid exceptionId{};
  uint32_t exceptionCode = 0;
  std::optional<std::u16string> exceptionText;
  const RuxExceptionDesc* exception = nullptr;  // the interface's declaration of that id
};

// Reads a reply by the method's described outputs: HQ_E_RUX_VALUE_KIND for outputs of another
// number, kind or element kind than described (a failed call may send none at all).
Status readReply(const ProxyMethod& method, wire::Reply reply, ProxyResult* out);

// The one reference a call returned (its only interface output, not null, exported by the peer):
// the caller holds its use, which a ClassProxy rooted at it takes over. HQ_E_RUX_NO_INTERFACE
// when the call returned no reference, more than one, or one of this side's own.
Status returnedReference(const ProxyResult& result, wire::WireRef* out);

// Finds an outgoing interface by its name ("HatcherEvents") or its versioned name; null when the
// class has none of that name.
const RuxInterfaceDesc* findEventInterface(const RuxClassDesc& cls, std::string_view name);

// An event as a subscriber receives it: the event's name in the description ("ServerStart") and
// its values in declaration order, of the described kinds (RUX_ARG_UUID, RUX_ARG_STRING,
// RUX_ARG_ARRAY with strings).
using ProxyEventHandler =
    std::function<void(std::string_view event, const std::vector<wire::CallValue>& values)>;

// Calls the methods of one remote component. The references it asks for, one per interface,
// are released when it goes.
class ClassProxy {
 public:
  // Takes the root reference's use: the welcome's, or a reference a call returned (its class
  // described by `cls`).
  ClassProxy(const RuxClassDesc& cls, RemoteConnection& connection, const wire::WireRef& root);
  ~ClassProxy();
  ClassProxy(const ClassProxy&) = delete;
  ClassProxy& operator=(const ClassProxy&) = delete;

  const RuxClassDesc& description() const { return cls_; }

  // HQ_OK: *result holds the method's answer. Otherwise the status of the peer's error frame, a
  // refused query (HQ_E_RUX_NO_INTERFACE), a reply not as described, HQ_E_TIMEOUT or HQ_E_CLOSED.
  Status call(const ProxyMethod& method, std::vector<wire::CallValue> args, ProxyResult* result,
              std::optional<std::chrono::milliseconds> timeout = {});

  // Subscribes to the component's outgoing interface `interfaceName` (as findEventInterface
  // reads it). `handler` runs on the thread reading the connection for each event; an event the
  // description does not name, or whose values are not as described, is dropped. HQ_OK with
  // *cookie; HQ_E_RUX_NO_INTERFACE when the class describes no such outgoing interface; else as
  // RemoteConnection::advise. The proxy ends its subscriptions when it goes.
  Status advise(std::string_view interfaceName, ProxyEventHandler handler, uint32_t* cookie);
  Status unadvise(uint32_t cookie);

 private:
  // The reference to interface `iid` of the component: the root's, or one asked for once.
  Status referenceFor(const RuxUuid& iid, wire::WireRef* ref);

  const RuxClassDesc& cls_;
  RemoteConnection& connection_;
  const wire::WireRef root_;
  std::mutex mutex_;
  std::map<std::array<uint8_t, 16>, wire::WireRef> queried_;  // by interface UUID bytes
  std::vector<uint32_t> subscriptions_;
};

}  // namespace hq::transport
