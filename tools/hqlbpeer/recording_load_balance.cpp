/*
 * Plays a peer's LoadBalance object from the shared class description instead of coding each
 * method. A call comes in as an interface id and an index; the description gives the method, whose
 * name and inputs become a line for the callback and whose declared outputs are filled with plain
 * values. Each interface is served by its own face object, and query makes further faces with the
 * same answers and callback.
 */
#include "tools/hqlbpeer/recording_load_balance.h"

#include <array>

#include "hatcher/class/server_hatcher_desc.h"
#include "hq/rux_arg.h"
#include "platform/rux/transport/class_proxy.h"
#include "tools/hqcall/argument_text.h"

namespace hqlbpeer {

using hq::RuxUuid;
using hq::Status;
using hq::transport::ProxyMethod;
namespace wire = hq::wire;

namespace {

// Indexed by version, so the order matters: query offers the entries from 0 up to the version
// played.
constexpr std::array<RuxUuid, 3> kIids = {
    hq::ruxUuidFromText("EB9520D2-657A-11D5-8861-00C04F48BC53"),
    hq::ruxUuidFromText("3C2D4128-6249-48B0-B665-0D865132D905"),
    hq::ruxUuidFromText("7E1C768E-4FB0-4314-99CF-06F0FB90115F")};

// The method a hatcher calls at `index` of the interface `iid` (its inherited methods included).
const ProxyMethod* methodAt(const RuxUuid& iid, uint16_t index) {
  // Built at the first call and kept, so the pointers returned below stay valid; initialization of
  // a local static is thread-safe.
  static const std::vector<ProxyMethod> methods = hq::transport::ruxProxyMethods(
      hq::kServerHatcherClass);
  for (const ProxyMethod& m : methods)
    if (m.interface().iid == iid && m.index == index) return &m;
  return nullptr;
}

// The described output's value: the name for LoadBalanceID, else nothing or zero of its kind.
wire::CallValue outputValue(const hq::RuxParamDesc& param, const ProbeAnswers& answers,
                            bool isName) {
  // The kind is copied from the description, and each case must store the type that belongs to
  // that kind.
  wire::CallValue value{param.kind, {}};
  switch (param.kind) {
    case hq::RUX_ARG_BOOL_OUT: value.data = false; break;
    case hq::RUX_ARG_I32_OUT: value.data = int32_t(0); break;
    case hq::RUX_ARG_DOUBLE_OUT: value.data = 0.0; break;
    case hq::RUX_ARG_UUID_OUT: value.data = RuxUuid{}; break;
    case hq::RUX_ARG_STRING_OUT:
      value.data = std::optional<std::u16string>(isName ? answers.name : std::u16string());
      break;
    case hq::RUX_ARG_ARRAY_OUT: value.data = std::optional<wire::WireElements>(); break;
    default: value.data = wire::WireRef{}; break;  // an interface: none
  }
  return value;
}

// One object answers for one interface, because a method index has a meaning only together with
// iid_.
class LoadBalanceFace final : public hq::transport::RemoteObject {
 public:
  LoadBalanceFace(const ProbeAnswers& answers, std::function<void(const std::string&)> tell,
                  const RuxUuid& iid)
      : answers_(answers), tell_(std::move(tell)), iid_(iid) {}

  Status invoke(hq::transport::RemoteConnection&, uint16_t index,
                const std::vector<wire::CallValue>& args, wire::Reply* reply) override {
    const ProxyMethod* method = methodAt(iid_, index);
    if (method == nullptr) return hq::HQ_E_RUX_NO_METHOD;
    // Told before the reply is filled in, so the line is out before the hatcher can have the
    // answer.
    tell_(callLine(method->method(), args));
    bool isName = method->method().traceName == std::string_view("LoadBalanceIDGet");
    // The name request succeeds even when a failure status was chosen for the other methods. That
    // status travels inside the reply, while invoke itself still returns HQ_OK.
    reply->status = isName ? 0 : answers_.status;
    // Outputs are added in declaration order, and also when the status is a failure.
    for (const hq::RuxParamDesc& param : method->method().params)
      if (hq::ruxArgIsOutput(param.kind))
        reply->outputs.push_back(outputValue(param, answers_, isName));
    return hq::HQ_OK;
  }

  std::shared_ptr<RemoteObject> query(const RuxUuid& iid) override {
    // With version 1, ids 0 and 1 get a face and id 2 gets nullptr, which is how the probe passes
    // for an older peer.
    for (uint32_t v = 0; v <= answers_.version; ++v)
      if (iid == kIids[v]) return std::make_shared<LoadBalanceFace>(answers_, tell_, iid);
    return nullptr;
  }

 private:
  const ProbeAnswers answers_;
  const std::function<void(const std::string&)> tell_;
  const RuxUuid iid_;
};

}  // namespace

const RuxUuid& loadBalanceIid(uint32_t version) { return kIids.at(version); }

std::string callLine(const hq::RuxMethodDesc& method, const std::vector<wire::CallValue>& args) {
  std::string line = "call " + std::string(method.traceName);
  for (const wire::CallValue& arg : args) {
    if (hq::ruxArgIsOutput(arg.kind)) continue;
    std::string text;
    for (const std::string& element : hqcall::valueLines(arg))
      text += (text.empty() ? "" : ",") + element;
    // Done before the separating tab is added, so a tab inside a value becomes "?" and can't pass
    // for a separator. The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as
    // negative where char is signed.
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    line += "\t" + text;
  }
  return line;
}

std::shared_ptr<hq::transport::RemoteObject> makeRecordingLoadBalance(
    const ProbeAnswers& answers, std::function<void(const std::string&)> tell) {
  // at() throws for a version above 2 instead of reading past the table.
  return std::make_shared<LoadBalanceFace>(answers, std::move(tell), kIids.at(answers.version));
}

}  // namespace hqlbpeer
