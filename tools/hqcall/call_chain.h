// The calls of one hqcall invocation: METHOD ARGS... [--then METHOD2 ARGS2...]... Each call after
// the first goes to the one reference the call before it returned: a component of one of the
// runtime's classes or of a cluster class, whose description has METHOD2.
#pragma once

#include <string>
#include <vector>

#include "platform/rux/transport/class_proxy.h"

namespace hqcall {

struct CallStep {
  hq::transport::ProxyMethod method;  // method.cls: the class it is called on
  std::vector<hq::wire::CallValue> args;
};

// Plans the calls: the first METHOD on `cls` (within `interfaceName` when it is not empty), its
// arguments parsed by their described kinds; "--then" right after a method's inputs begins the
// next call, whose method is looked up in the class of the interface the method before returns
// (it must describe exactly one returned interface, of a known class). False with *error set.
bool planCalls(const hq::RuxClassDesc& cls, const std::string& method,
               const std::vector<std::string>& args, const std::string& interfaceName,
               std::vector<CallStep>* steps, std::string* error);

}  // namespace hqcall
