// The COM surface of a described Rux class, written as source text: the dual interfaces and the
// sink interfaces, one wrapper class per incoming row with its method stubs, and the type
// library that describes the duals (members, parameters and the thunks through which a late-bound
// call reaches the same stub as an early-bound one). Generic over the class, so every class
// module with COM objects writes its own from its own description; classes that share one type
// library have it written once, from all their descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hq/rux_class_desc.h"

namespace hq {

struct ComGenSpec {
  const RuxClassDesc* cls = nullptr;
  std::string_view prefix;      // of the generated names: "Shtc" gives kShtcComDualRows
  std::string_view filePrefix;  // of the files: "shtc" gives shtc_com_interfaces.h
  std::string_view descHeader;  // the header that states the class description
  std::string_view descName;    // the description's variable in namespace hq
  std::string_view libid;       // the type library's identifier, "XXXXXXXX-XXXX-..."
  uint16_t major = 1;
  uint16_t minor = 0;
  // The namespace inside hq that the generated names live in (empty: hq itself). Classes whose
  // interfaces share names with another class's (ServerAdministration) keep their own.
  std::string_view space{};
  // The prefix of the type library's description (k<library>ComTypeLib) when the class shares
  // it with others; empty: the class's own library, named after the class.
  std::string_view library{};
};

// <filePrefix>_com_interfaces.h: the interfaces and the declarations of the tables.
std::string comInterfacesText(const ComGenSpec& spec);
// <filePrefix>_com_wrappers.cpp: the wrappers and the dual rows of the interface map.
std::string comWrappersText(const ComGenSpec& spec);
// <filePrefix>_com_typelib.cpp: the type library and its thunks.
std::string comTypeLibText(const ComGenSpec& spec);
// One type library named `name` describing the duals of every class of `classes`, which name
// the same library (identifier, version, `library` prefix and namespace); each class's thunks
// and members are kept apart in a namespace of its file prefix.
std::string comTypeLibText(std::string_view name, std::span<const ComGenSpec> classes);

// The method's parameter names, each after ", ": the arguments a generated stub passes on.
std::string passedArgumentNames(const RuxMethodDesc& m);

}  // namespace hq
