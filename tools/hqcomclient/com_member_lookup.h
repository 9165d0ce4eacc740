// Finding a method by name in a registered type library: the client reads the description to
// know which interface offers the method and how to read its arguments.
#pragma once

#include <cstddef>
#include <string_view>

#include "hq/com/com_type_library.h"

namespace hqcomclient {

struct ComMemberFound {
  const hq::com::ComTypeInfoDesc* type = nullptr;  // null: no interface has the member
  const hq::com::ComMemberDesc* member = nullptr;
};

// The member `name` (ASCII letters compared without regard to case) of the newest interface of
// the library that has it: a later version repeats its earlier version's members.
ComMemberFound findComMember(const hq::com::ComTypeLibDesc& library, std::string_view name);

// The member's inputs, the arguments its caller gives.
size_t comInputCount(const hq::com::ComMemberDesc& member);

}  // namespace hqcomclient
