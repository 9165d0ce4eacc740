/*
 * Calls a remote object by names and values, using only its class description. findProxyMethod()
 * picks a method from those ruxProxyMethods() lists, buildCallValues() checks the inputs and lays
 * them out in parameter order, and ClassProxy::call() sends them and has readReply() check the
 * answer against the same description. The proxy owns the root reference, the references it
 * queried and its subscriptions, and gives them back when it goes. Its mutex guards the queried
 * references and the subscriptions.
 */
#include "platform/rux/transport/class_proxy.h"

#include <set>

namespace hq::transport {

namespace {

// An empty name matches every interface, a bare name every version of it, and a name such as
// "IStock_1_2" just the one with minor 2.
bool matchesInterface(const RuxInterfaceDesc& itf, std::string_view name) {
  return name.empty() || itf.name == name || ruxInterfaceVersionName(itf) == name;
}

bool matchesMethod(const RuxMethodDesc& method, std::string_view name) {
  return ruxMethodName(method) == name || method.traceName == name;
}

std::string describe(const ProxyMethod& each) {
  std::string text = ruxInterfaceVersionName(each.interface()) + "." +
                     std::string(ruxMethodName(each.method()));
  if (each.method().traceName != ruxMethodName(each.method()))
    text += " (" + std::string(each.method().traceName) + ")";
  return text;
}

// The exception row `row` (or an earlier version it extends) declares under `id`.
const RuxExceptionDesc* declaredException(const RuxClassDesc& cls, size_t row, const RuxUuid& id) {
  // The empty id means no exception was named, so it must not match a row.
  if (id == RuxUuid{}) return nullptr;
  // Follows `base` to earlier versions until it is negative, so a later version also finds what
  // the earlier ones declared.
  for (int r = static_cast<int>(row); r >= 0; r = cls.interfaces[r].base)
    for (const RuxExceptionDesc& each : cls.interfaces[r].exceptions)
      if (!each.name.empty() && each.id == id) return &each;
  return nullptr;
}

// An array's elements must be of the described element kind; a null array is any array's.
bool elementsAsDescribed(const RuxParamDesc& param, const wire::WireData& data) {
  const auto* elements = std::get_if<std::optional<wire::WireElements>>(&data);
  return !elements || !elements->has_value() || wire::elementKindOf(**elements) == param.element;
}

// `position` counts from 0 and the text from 1: an unnamed parameter at position 1 is "argument
// 2".
std::string parameterName(const RuxParamDesc& param, size_t position) {
  return param.name().empty() ? "argument " + std::to_string(position + 1)
                              : std::string(param.name());
}

}  // namespace

// Cuts at the first dot only: "Stock.Reserve" gives "Reserve", and a path without a dot is
// returned whole.
std::string_view ruxMethodName(const RuxMethodDesc& method) {
  size_t dot = method.path.find('.');
  return dot == std::string_view::npos ? method.path : method.path.substr(dot + 1);
}

std::string ruxInterfaceVersionName(const RuxInterfaceDesc& itf) {
  return std::string(itf.name) + "_1_" + std::to_string(itf.minor);
}

// One local parameter is enough to rule a method out, even when it has a stub.
bool ruxRemotelyCallable(const RuxMethodDesc& method) {
  if (method.stub == RuxStubVariant::kNone) return false;
  for (const RuxParamDesc& param : method.params)
    if (param.kind == RUX_ARG_LOCAL) return false;
  return true;
}

// A method reached through several interface versions is listed once for each, with the same slot
// but its own row and index. The list is in row order, which findProxyMethod() relies on to prefer
// the earliest.
std::vector<ProxyMethod> ruxProxyMethods(const RuxClassDesc& cls) {
  std::vector<ProxyMethod> methods;
  for (size_t row = 0; row < cls.interfaces.size(); ++row) {
    if (cls.interfaces[row].outgoing) continue;
    for (size_t position = 0; position < ruxEntryCount(cls, row); ++position) {
      RuxEntryDesc entry = ruxEntryAt(cls, row, position);
      if (entry.slot < cls.methods.size() && ruxRemotelyCallable(cls.methods[entry.slot]))
        methods.push_back({&cls, row, entry.index, entry.slot});
    }
  }
  return methods;
}

Status findProxyMethod(const RuxClassDesc& cls, std::string_view name,
                       std::string_view interfaceName, ProxyMethod* out, std::string* why) {
  std::vector<ProxyMethod> found;
  // Ambiguity is judged by slots, not matches: a method found in versions 0 and 1 gives two
  // matches but one slot, and is accepted.
  std::set<size_t> slots;
  // Tracked apart from `found` so that the message can tell an unknown interface from a known one
  // without the method.
  bool interfaceKnown = interfaceName.empty();
  for (const ProxyMethod& each : ruxProxyMethods(cls)) {
    if (!matchesInterface(each.interface(), interfaceName)) continue;
    interfaceKnown = true;
    if (!matchesMethod(each.method(), name)) continue;
    found.push_back(each);
    slots.insert(each.slot);
  }
  if (!interfaceKnown) {
    *why = "the class has no interface " + std::string(interfaceName);
    return HQ_E_RUX_NO_METHOD;
  }
  if (found.empty()) {
    *why = "no method " + std::string(name) + " that a remote caller may call" +
           (interfaceName.empty() ? "" : " in interface " + std::string(interfaceName));
    return HQ_E_RUX_NO_METHOD;
  }
  if (slots.size() > 1) {
    *why = std::string(name) + " names several methods:";
    std::set<size_t> named;
    for (const ProxyMethod& each : found)
      if (named.insert(each.slot).second) *why += " " + describe(each);
    return HQ_E_INVALID_ARG;
  }
  *out = found.front();  // the earliest interface version that has it
  return HQ_OK;
}

// `inputs` holds the input arguments alone. For parameters in, out, in and inputs {a, b} the
// result is a, an empty placeholder, b. *out is written only on success.
Status buildCallValues(const RuxMethodDesc& method, std::vector<wire::WireData> inputs,
                       std::vector<wire::CallValue>* out, std::string* why) {
  size_t wanted = 0;
  for (size_t i = 0; i < method.paramCount(); ++i)
    wanted += ruxArgIsOutput(method.params[i].kind) ? 0 : 1;
  if (inputs.size() != wanted) {
    *why = std::string(ruxMethodName(method)) + " takes " + std::to_string(wanted) +
           " argument" + (wanted == 1 ? "" : "s") + ", not " + std::to_string(inputs.size());
    return HQ_E_INVALID_ARG;
  }
  std::vector<wire::CallValue> values;
  // Index into `inputs`, which falls behind `i` at each output parameter.
  size_t next = 0;
  for (size_t i = 0; i < method.paramCount(); ++i) {
    const RuxParamDesc& param = method.params[i];
    if (ruxArgIsOutput(param.kind)) {
      values.push_back({param.kind, std::monostate{}});
      continue;
    }
    wire::CallValue value{param.kind, std::move(inputs[next])};
    Status status = wire::checkValue(value, wire::ValueSide::kCall);
    if (status == HQ_OK && !elementsAsDescribed(param, value.data)) status = HQ_E_RUX_VALUE_KIND;
    if (status != HQ_OK) {
      *why = parameterName(param, next) + " is not a value of its described kind";
      return status;
    }
    values.push_back(std::move(value));
    ++next;
  }
  *out = std::move(values);
  return HQ_OK;
}

// Matches the reply's outputs, in order, with the method's output parameters by kind and array
// element kind. On a mismatch *out is left as it was.
Status readReply(const ProxyMethod& method, wire::Reply reply, ProxyResult* out) {
  ProxyResult result;
  result.status = reply.status;
  result.errorText = std::move(reply.errorText);
  if (reply.status == wire::kExceptionStatus) {
    result.exceptionId = reply.exceptionId;
    result.exceptionCode = reply.exceptionCode;
    result.exceptionText = std::move(reply.exceptionText);
    result.exception = declaredException(*method.cls, method.row, reply.exceptionId);
  }
  const RuxMethodDesc& desc = method.method();
  // A failed call may come back without outputs. If it sends some, or the status is 0, they must
  // all be there.
  bool noneSent = reply.outputs.empty() && reply.status != 0;
  size_t next = 0;
  for (size_t i = 0; i < desc.paramCount() && !noneSent; ++i) {
    const RuxParamDesc& param = desc.params[i];
    if (!ruxArgIsOutput(param.kind)) continue;
    if (next == reply.outputs.size() || reply.outputs[next].kind != param.kind ||
        !elementsAsDescribed(param, reply.outputs[next].data))
      return HQ_E_RUX_VALUE_KIND;
    result.outputs.push_back({&param, std::move(reply.outputs[next++])});
  }
  // Outputs beyond the described ones are refused too.
  if (!noneSent && next != reply.outputs.size()) return HQ_E_RUX_VALUE_KIND;
  *out = std::move(result);
  return HQ_OK;
}

// Succeeds only when the outputs hold exactly one non-null reference and the sender exported it.
// Null references are skipped; a second one, or one of another origin, makes the result
// HQ_E_RUX_NO_INTERFACE.
Status returnedReference(const ProxyResult& result, wire::WireRef* out) {
  const wire::WireRef* found = nullptr;
  for (const ProxyOutput& output : result.outputs) {
    const auto* ref = std::get_if<wire::WireRef>(&output.value.data);
    if (!ref || !ref->exportId) continue;
    if (found || ref->origin != wire::kRefSenderExport) return HQ_E_RUX_NO_INTERFACE;
    found = ref;
  }
  if (!found) return HQ_E_RUX_NO_INTERFACE;
  *out = *found;
  return HQ_OK;
}

// The empty name is refused here because matchesInterface() would take it for any interface. A
// bare name gives the first outgoing row that has it.
const RuxInterfaceDesc* findEventInterface(const RuxClassDesc& cls, std::string_view name) {
  for (const RuxInterfaceDesc& itf : cls.interfaces)
    if (itf.outgoing && !name.empty() && matchesInterface(itf, name)) return &itf;
  return nullptr;
}

ClassProxy::ClassProxy(const RuxClassDesc& cls, RemoteConnection& connection,
                       const wire::WireRef& root)
    : cls_(cls), connection_(connection), root_(root) {}

ClassProxy::~ClassProxy() {
  if (connection_.ended() != HQ_OK) return;  // the peer dropped every use already
  for (uint32_t cookie : subscriptions_) connection_.unadvise(cookie);
  for (const auto& [iid, ref] : queried_) connection_.release(ref);
  if (root_.exportId) connection_.release(root_);
}

// The reference stays the proxy's: it is kept for later calls and released in the destructor, so
// callers must not release it. A failed query is not remembered, and the next call asks again.
Status ClassProxy::referenceFor(const RuxUuid& iid, wire::WireRef* ref) {
  if (root_.iid == iid) {
    *ref = root_;
    return HQ_OK;
  }
  const std::array<uint8_t, 16> key = std::to_array(iid.bytes);
  // Held across the query: otherwise two threads could both query the same interface, and the
  // reference that emplace() turned down would never be released.
  std::lock_guard lock(mutex_);
  if (auto it = queried_.find(key); it != queried_.end()) {
    *ref = it->second;
    return HQ_OK;
  }
  if (Status status = connection_.query(root_, iid, ref); status != HQ_OK) return status;
  queried_.emplace(key, *ref);
  return HQ_OK;
}

Status ClassProxy::call(const ProxyMethod& method, std::vector<wire::CallValue> args,
                        ProxyResult* result, std::optional<std::chrono::milliseconds> timeout) {
  wire::WireRef target;
  if (Status status = referenceFor(method.interface().iid, &target); status != HQ_OK)
    return status;
  wire::Reply reply;
  if (Status status = connection_.call(target, method.index, std::move(args), &reply, timeout);
      status != HQ_OK)
    return status;
  // Copied out first, as readReply() takes the reply over and may fail with the outputs partly
  // moved. On success the references pass to the caller in *result.
  std::vector<wire::WireRef> received;
  for (const wire::CallValue& output : reply.outputs)
    if (const auto* ref = std::get_if<wire::WireRef>(&output.data);
        ref && ref->exportId && ref->origin == wire::kRefSenderExport)
      received.push_back(*ref);
  Status status = readReply(method, std::move(reply), result);
  if (status != HQ_OK)
    for (const wire::WireRef& ref : received) connection_.release(ref);  // not ours to keep
  return status;
}

}  // namespace hq::transport

namespace hq::transport {

namespace {

// The event of `itf` at `index` when the values are as it describes them, else null.
const RuxEventDesc* describedEvent(const RuxInterfaceDesc& itf, uint16_t index,
                                   const std::vector<wire::CallValue>& values) {
  for (const RuxEventDesc& event : itf.events) {
    if (event.name.empty() || event.index != index) continue;
    // The described parameters end at the first one not present.
    size_t count = 0;
    while (count < event.params.size() && event.params[count].present()) ++count;
    if (values.size() != count) return nullptr;
    for (size_t i = 0; i < count; ++i)
      if (values[i].kind != event.params[i].kind ||
          !elementsAsDescribed(event.params[i], values[i].data))
        return nullptr;
    return &event;
  }
  return nullptr;
}

}  // namespace

// Events that do not fit the description are dropped without a word to the handler. The wrapper
// keeps a pointer into the class description, which must outlive the subscription.
Status ClassProxy::advise(std::string_view interfaceName, ProxyEventHandler handler,
                          uint32_t* cookie) {
  const RuxInterfaceDesc* itf = findEventInterface(cls_, interfaceName);
  if (!itf) return HQ_E_RUX_NO_INTERFACE;
  auto named = [itf, handler = std::move(handler)](uint16_t index,
                                                    std::vector<wire::CallValue> values) {
    if (const RuxEventDesc* event = describedEvent(*itf, index, values))
      handler(event->name, values);
  };
  Status status = connection_.advise(root_, itf->iid, std::move(named), cookie);
  if (status != HQ_OK) return status;
  std::lock_guard lock(mutex_);
  // Only a subscription that succeeded is noted, for the destructor to end.
  subscriptions_.push_back(*cookie);
  return HQ_OK;
}

Status ClassProxy::unadvise(uint32_t cookie) {
  {
    std::lock_guard lock(mutex_);
    // Forgotten before the connection is asked, so the destructor does not end it a second time,
    // whatever the answer.
    std::erase(subscriptions_, cookie);
  }
  return connection_.unadvise(cookie);
}

}  // namespace hq::transport
