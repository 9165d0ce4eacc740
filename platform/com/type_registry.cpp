// The registered type libraries of the process: descriptions the class modules register at load,
// each with its library object, never removed (modules are never unloaded).
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/type_invoke.h"
#include "platform/com/type_library.h"

namespace hq::com {
namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<ComTypeLib>> libraries;
};

// Never destroyed: a module's objects may still hold type information while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

bool valueType(VARTYPE vt) {
  switch (vt) {
    case VT_BOOL:
    case VT_I4:
    case VT_I8:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

bool paramType(VARTYPE vt) {
  if (!(vt & VT_ARRAY)) return valueType(vt);
  VARTYPE element = vt & ~VT_ARRAY;
  return element == VT_VARIANT || (valueType(element) && element != VT_DISPATCH);
}

bool validMember(const ComMemberDesc& m) {
  if (!m.thunk || m.name.empty() || m.params.size() > kComMaxParams) return false;
  for (size_t i = 0; i < m.params.size(); ++i) {
    const ComParamDesc& p = m.params[i];
    bool last = i + 1 == m.params.size();
    if (!paramType(p.vt)) return false;
    switch (p.flags) {
      case PARAMFLAG_FIN:
      case PARAMFLAG_FOUT:
        break;
      case PARAMFLAG_FOUT | PARAMFLAG_FRETVAL:
        if (!last) return false;
        break;
      default:
        return false;
    }
  }
  if (m.kind == ComMemberKind::kPropertyGet)
    return !m.params.empty() && (m.params.back().flags & PARAMFLAG_FRETVAL);
  return true;
}

// What Invoke relies on: members it can bind, and one member for each id.
bool validType(const ComTypeInfoDesc& type) {
  for (size_t i = 0; i < type.members.size(); ++i) {
    if (!validMember(type.members[i])) return false;
    for (size_t j = 0; j < i; ++j)
      if (type.members[j].dispid == type.members[i].dispid) return false;
  }
  return true;
}

}  // namespace

HRESULT comRegisterTypeLib(const ComTypeLibDesc* library) {
  if (!library) return E_POINTER;
  for (const ComTypeInfoDesc& type : library->types)
    if (!validType(type)) return E_INVALIDARG;
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  for (const auto& lib : r.libraries) {
    const ComTypeLibDesc& d = lib->desc();
    if (d.libid == library->libid && d.major == library->major && d.minor == library->minor)
      return S_FALSE;
  }
  r.libraries.push_back(std::make_unique<ComTypeLib>(*library));
  return S_OK;
}

const ComTypeLibDesc* comRegisteredTypeLib(REFGUID libid, WORD major, WORD minor) {
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  for (const auto& lib : r.libraries) {
    const ComTypeLibDesc& d = lib->desc();
    if (d.libid == libid && d.major == major && d.minor == minor) return &d;
  }
  return nullptr;
}

// The latest minor version at or above the one asked for.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID, ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Registry& r = registry();
  std::lock_guard hold(r.lock);
  ComTypeLib* best = nullptr;
  for (const auto& lib : r.libraries) {
    const ComTypeLibDesc& d = lib->desc();
    if (d.libid == libid && d.major == major && d.minor >= minor &&
        (!best || d.minor > best->desc().minor))
      best = lib.get();
  }
  if (!best) return TYPE_E_LIBNOTREGISTERED;
  best->AddRef();
  *out = best;
  return S_OK;
}

}  // namespace hq::com
