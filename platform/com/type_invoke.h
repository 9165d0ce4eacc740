// Late binding of one member: the caller's DISPPARAMS become the member's values (inputs coerced
// to the parameter types, outputs the addresses the member stores through) and the member's
// thunk runs the interface's own vtable entry.
#pragma once

#include "hq/com/com_type_library.h"

namespace hq::com {

// The most parameters a member may declare; registration refuses a description with more, so
// Invoke keeps its values on the stack.
inline constexpr UINT kComMaxParams = 16;

// ITypeInfo::Invoke once the member is found. The caller's arguments stand in reverse order,
// named ones (parameter positions, as GetIDsOfNames gives them) first. An input takes any value
// VariantChangeType turns into its type; an [out] parameter takes a reference of its own type
// or a VARIANT reference (which then receives a value of the parameter's type); the [out,
// retval] parameter goes to `result`. Argument errors name the argument in `argumentError` (an
// index into rgvarg). A member that fails gives DISP_E_EXCEPTION with `exception` filled from
// the thread's error information, or, with no `exception`, its own HRESULT with the error
// information left for the caller.
HRESULT comInvokeMember(IDispatch* self, const ComMemberDesc& member, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                        UINT* argumentError);

}  // namespace hq::com
