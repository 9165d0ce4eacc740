/*
 * Turns the words of a command line into a list of typed calls without making any of them.
 * planCalls looks up a method, uses its described inputs to tell where its arguments end, and
 * parses them. If --then follows, the class of the interface that the method returns becomes the
 * place to look up the next one. So a wrong name, argument or chain link in a later call is found
 * during planning.
 */
#include "tools/hqcall/call_chain.h"

#include "hq/cluster_class_desc.h"
#include "platform/rux/classes/runtime_class_descriptions.h"
#include "tools/hqcall/argument_text.h"

namespace hqcall {

namespace {

using hq::RuxClassDesc;
using hq::RuxParamDesc;
using hq::transport::ProxyMethod;

constexpr char kThen[] = "--then";

// The pointers lead into the method's own description and keep its order, so they are good only as
// long as that description is.
std::vector<const RuxParamDesc*> inputsOf(const ProxyMethod& method) {
  std::vector<const RuxParamDesc*> inputs;
  for (size_t i = 0; i < method.method().paramCount(); ++i)
    if (!hq::ruxArgIsOutput(method.method().params[i].kind))
      inputs.push_back(&method.method().params[i]);
  return inputs;
}

// The values of the inputs, parsed by their described kinds, with the outputs declared.
bool callValues(const ProxyMethod& method, const std::vector<std::string>& texts,
                std::vector<hq::wire::CallValue>* out, std::string* error) {
  std::vector<const RuxParamDesc*> inputs = inputsOf(method);
  std::vector<hq::wire::WireData> values(inputs.size());
  for (size_t i = 0; i < inputs.size() && i < texts.size(); ++i) {
    std::string why;
    if (!parseArgument(*inputs[i], texts[i], &values[i], &why)) {
      *error = "argument " + std::to_string(i + 1) + " (" + std::string(inputs[i]->name()) +
               ": " + typeName(*inputs[i]) + "): " + why;
      return false;
    }
  }
  // Giving the builder as many values as there were texts lets it see the real count: one text for
  // two inputs passes one value, not two with the second unset.
  if (texts.size() != inputs.size()) values.resize(texts.size());  // the count is refused below
  return hq::transport::buildCallValues(method.method(), std::move(values), out, error) ==
         hq::HQ_OK;
}

// The class of a reference a call returned: one of the runtime's own, or a cluster class (a
// cluster object's UseClusterServer and UseClusterSession make them).
const RuxClassDesc* classOfReturned(const hq::RuxUuid& iid) {
  if (const RuxClassDesc* cls = hq::ruxRuntimeClassOf(iid)) return cls;
  for (const RuxClassDesc* cls : {&hq::kClusterServerClass, &hq::kClusterSessionClass})
    if (hq::ruxRowOf(*cls, iid) >= 0) return cls;
  return nullptr;
}

// The class of the one interface `method` returns, or null with *error set.
const RuxClassDesc* returnedClass(const ProxyMethod& method, std::string* error) {
  const RuxParamDesc* returned = nullptr;
  for (size_t i = 0; i < method.method().paramCount(); ++i) {
    const RuxParamDesc& param = method.method().params[i];
    if (param.kind != hq::RUX_ARG_INTERFACE_OUT) continue;
    if (returned) {
      *error = std::string(hq::transport::ruxMethodName(method.method())) +
               " returns more than one interface: --then cannot tell which to call";
      return nullptr;
    }
    returned = &param;
  }
  // An interface parameter may declare no interface id; then there is no class to look in, and the
  // chain is refused as for an unknown one.
  const RuxClassDesc* cls =
      returned && returned->declared ? classOfReturned(*returned->declared) : nullptr;
  if (!cls)
    *error = std::string(hq::transport::ruxMethodName(method.method())) +
             " returns no interface of a known class to call with --then";
  return cls;
}

}  // namespace

bool planCalls(const RuxClassDesc& cls, const std::string& method,
               const std::vector<std::string>& args, const std::string& interfaceName,
               std::vector<CallStep>* steps, std::string* error) {
  const RuxClassDesc* next = &cls;
  std::string name = method;
  std::string within = interfaceName;
  auto arg = args.begin();
  while (true) {
    CallStep step;
    if (hq::transport::findProxyMethod(*next, name, within, &step.method, error) != hq::HQ_OK) {
      // Only the first lookup gets the hint, which relies on the caller passing in an empty
      // *steps.
      if (steps->empty()) *error += " (hqcall --list shows the methods)";
      return false;
    }
    size_t inputs = inputsOf(step.method).size();
    auto end = args.end();
    // --then counts only right after the last input. With two inputs, "a b --then M" ends at the
    // third word, while "--then" in place of a or b is an ordinary argument. The size test must
    // come first, or arg + inputs could point past the end.
    if (static_cast<size_t>(args.end() - arg) > inputs && *(arg + inputs) == kThen)
      end = arg + inputs;
    if (!callValues(step.method, std::vector<std::string>(arg, end), &step.args, error))
      return false;
    steps->push_back(std::move(step));
    if (end == args.end()) return true;
    // The method is read from the stored step because the local one has been moved from.
    if ((next = returnedClass(steps->back().method, error)) == nullptr) return false;
    arg = end + 1;
    if (arg == args.end()) {
      *error = "--then needs a METHOD";
      return false;
    }
    name = *arg++;
    // The interface name given by the user narrows only the first lookup.
    within.clear();
  }
}

}  // namespace hqcall
