// The ITypeLib and ITypeInfo objects of a registered description.
#include "platform/com/type_library.h"

#include <string>

#include "hq/com/com_strings.h"
#include "platform/com/type_invoke.h"

namespace hq::com {
namespace {

// Answers ITypeLib and ITypeInfo calls by searching a registered description. A library object
// builds one type information object for each described type and owns them all, and each of these
// refers back to its library. Name lookup turns a caller's names into ids, and Invoke finds the
// member by its id and hands the call to comInvokeMember. Interface pointers go out with a
// reference added, which the caller releases.
inline constexpr MEMBERID MEMBERID_NIL = -1;

// IUnknown and the object's own interface give the same pointer, which keeps COM's identity rule.
// Any other interface is refused and the output set to null.
template <class Self, class Itf>
HRESULT queryOwn(Self* self, const IID& own, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid != IID_IUnknown && iid != own) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  self->AddRef();
  *out = static_cast<Itf*>(self);
  return S_OK;
}

// Description names are ASCII identifiers; a caller's name matches in any case.
bool sameNameCaseless(const OLECHAR* name, std::string_view described) {
  size_t i = 0;
  for (; i < described.size(); ++i) {
    OLECHAR c = name[i];
    // The zero check stops at the end of a shorter name before anything past it is read: "Ech"
    // against "Echo" ends at index 3.
    if (c == 0 || c > 0x7f) return false;
    // Folds A to Z only, by adding 32, so the result does not depend on a locale.
    auto fold = [](unsigned u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; };
    if (fold(c) != fold(static_cast<unsigned char>(described[i]))) return false;
  }
  // The caller's name has to end here as well: "Echoo" still has a letter at index 4 and does not
  // match "Echo".
  return name[i] == 0;
}

}  // namespace

// Each output is optional. Descriptions carry no help, so those outputs are cleared.
HRESULT comDocumentName(std::string_view name, BSTR* out, BSTR* doc, DWORD* helpContext,
                        BSTR* helpFile) {
  if (out) {
    // Widening char by char is correct only because the names are ASCII.
    std::u16string wide(name.begin(), name.end());
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    // An empty name still gets an allocated, empty BSTR, so null means that memory ran out.
    if (!*out) return E_OUTOFMEMORY;
  }
  if (doc) *doc = nullptr;
  if (helpContext) *helpContext = 0;
  if (helpFile) *helpFile = nullptr;
  return S_OK;
}

// --- ComTypeInfo ------------------------------------------------------------------------------

const ComMemberDesc* ComTypeInfo::member(DISPID member) const {
  const auto& members = desc_.members;
  // Ids are usually the first id plus the position: look there first.
  auto at = static_cast<uint32_t>(member - kComFirstDispid);
  // An id just below the first wraps to a huge unsigned position and fails the bound. The id is
  // compared as well, because a description need not number its members in order.
  if (at < members.size() && members[at].dispid == member) return &members[at];
  for (const ComMemberDesc& m : members)
    if (m.dispid == member) return &m;
  return nullptr;
}

HRESULT ComTypeInfo::QueryInterface(REFIID iid, void** out) {
  return queryOwn<ComTypeInfo, ITypeInfo>(this, IID_ITypeInfo, iid, out);
}

// The first name is a member's, the others that member's parameters' (their ids are their
// positions; the retval cannot be named). Every name not found has DISPID_UNKNOWN.
HRESULT ComTypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  // Done before any lookup, so the early return for an unknown member leaves every id marked as
  // not found.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const ComMemberDesc* found = nullptr;
  // If members share a name, the first in the description is taken.
  for (const ComMemberDesc& m : desc_.members)
    if (names[0] && sameNameCaseless(names[0], m.name)) {
      found = &m;
      break;
    }
  if (!found) return DISP_E_UNKNOWNNAME;
  ids[0] = found->dispid;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    for (size_t p = 0; p < found->params.size(); ++p) {
      const ComParamDesc& param = found->params[p];
      // Only the retval is skipped. Other outputs are arguments the caller passes and can be
      // named.
      if (!(param.flags & PARAMFLAG_FRETVAL) && names[i] && sameNameCaseless(names[i], param.name))
        ids[i] = static_cast<MEMBERID>(p);
    }
    // A miss does not end the loop: Echo, echoed, times fails, yet times still gets its id 1.
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT ComTypeInfo::Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (!instance) return E_INVALIDARG;
  // Needs this-> because the parameter hides the method of the same name.
  const ComMemberDesc* found = this->member(member);
  if (!found) return DISP_E_MEMBERNOTFOUND;
  // instance must have been an IDispatch pointer, or one at the same address, when it became
  // void*. Nothing here can check that.
  return comInvokeMember(static_cast<IDispatch*>(instance), *found, flags, params, result,
                         exception, argumentError);
}

HRESULT ComTypeInfo::GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc,
                                      DWORD* helpContext, BSTR* helpFile) {
  // MEMBERID_NIL stands for the type itself and is tested before the member search.
  if (member == MEMBERID_NIL) return comDocumentName(desc_.name, name, doc, helpContext, helpFile);
  const ComMemberDesc* found = this->member(member);
  if (!found) return TYPE_E_ELEMENTNOTFOUND;
  return comDocumentName(found->name, name, doc, helpContext, helpFile);
}

HRESULT ComTypeInfo::GetContainingTypeLib(void** lib, UINT* index) {
  if (!lib) return E_POINTER;
  library_.AddRef();
  *lib = static_cast<ITypeLib*>(&library_);
  if (index) *index = index_;
  return S_OK;
}

// --- ComTypeLib -------------------------------------------------------------------------------

ComTypeLib::ComTypeLib(const ComTypeLibDesc& desc) : desc_(desc) {
  // Entries keep the description's order, so an object's position here equals the index it reports
  // from GetContainingTypeLib.
  infos_.reserve(desc.types.size());
  for (size_t i = 0; i < desc.types.size(); ++i)
    infos_.push_back(std::make_unique<ComTypeInfo>(desc.types[i], *this, static_cast<UINT>(i)));
}

HRESULT ComTypeLib::QueryInterface(REFIID iid, void** out) {
  return queryOwn<ComTypeLib, ITypeLib>(this, IID_ITypeLib, iid, out);
}

HRESULT ComTypeLib::GetTypeInfo(UINT index, ITypeInfo** out) {
  if (!out) return E_POINTER;
  if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
  // infos_ keeps ownership, so repeated calls return the same object with another reference.
  infos_[index]->AddRef();
  *out = infos_[index].get();
  return S_OK;
}

HRESULT ComTypeLib::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  for (const auto& info : infos_)
    if (info->desc().iid == guid) {
      info->AddRef();
      *out = info.get();
      return S_OK;
    }
  *out = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT ComTypeLib::GetDocumentation(int32_t index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                     BSTR* helpFile) {
  if (index == -1) return comDocumentName(desc_.name, name, doc, helpContext, helpFile);
  // Negative values other than -1 are turned away before the index is used as unsigned.
  if (index < 0 || static_cast<size_t>(index) >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
  return comDocumentName(infos_[index]->desc().name, name, doc, helpContext, helpFile);
}

}  // namespace hq::com
