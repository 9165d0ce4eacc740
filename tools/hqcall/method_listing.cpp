/*
 * Prints a class description as text: printListing walks the interface table, picks the incoming
 * interfaces that match the name, and writes a header line for each, followed by the signatures of
 * its own remotely callable methods. It only reads the description, and its result tells the
 * caller whether the name matched.
 */
#include "tools/hqcall/method_listing.h"

#include <string>

#include "platform/rux/transport/class_proxy.h"
#include "tools/hqcall/argument_text.h"

namespace hqcall {

namespace {

using hq::RuxMethodDesc;
using hq::transport::ruxInterfaceVersionName;
using hq::transport::ruxMethodName;

// "Name(in: type, ...) -> out: type, ...", the trace name beside it when it differs.
std::string signature(const RuxMethodDesc& method) {
  // Inputs and outputs may be mixed in the parameter table, so each goes to its own list and keeps
  // its order there.
  std::string inputs, outputs;
  for (size_t i = 0; i < method.paramCount(); ++i) {
    const hq::RuxParamDesc& param = method.params[i];
    std::string& list = hq::ruxArgIsOutput(param.kind) ? outputs : inputs;
    if (!list.empty()) list += ", ";
    list += std::string(param.name()) + ": " + typeName(param);
  }
  std::string text = std::string(ruxMethodName(method)) + "(" + inputs + ")";
  if (!outputs.empty()) text += " -> " + outputs;
  if (method.traceName != ruxMethodName(method))
    text += "  [or " + std::string(method.traceName) + "]";
  if (method.gate) text += "  [administrative]";
  return text;
}

}  // namespace

bool printListing(const hq::RuxClassDesc& cls, std::string_view interfaceName, std::FILE* out) {
  bool any = false;
  for (size_t row = 0; row < cls.interfaces.size(); ++row) {
    const hq::RuxInterfaceDesc& itf = cls.interfaces[row];
    std::string versioned = ruxInterfaceVersionName(itf);
    if (itf.outgoing) continue;
    // Either the plain name or the versioned one selects an interface, so a plain name shared by
    // several versions lists them all.
    if (!interfaceName.empty() && itf.name != interfaceName && versioned != interfaceName)
      continue;
    std::fprintf(out, "%s%s %s", any ? "\n" : "", versioned.c_str(), uuidText(itf.iid).c_str());
    // The base is an index into the same interface table; a negative one means there is nothing to
    // name.
    if (itf.base >= 0)
      std::fprintf(out, " extends %s", ruxInterfaceVersionName(cls.interfaces[itf.base]).c_str());
    std::fputc('\n', out);
    for (size_t i = 0; i < hq::ruxOwnEntryCount(itf); ++i) {
      // An entry holds a slot in the class-wide method table, so the loop index must not be used
      // there directly.
      const RuxMethodDesc& method = cls.methods[itf.entries[i].slot];
      if (hq::transport::ruxRemotelyCallable(method))
        std::fprintf(out, "  %s\n", signature(method).c_str());
    }
    // Set even when no method was printed, since the result is about the interface name.
    any = true;
  }
  return any;
}

}  // namespace hqcall
