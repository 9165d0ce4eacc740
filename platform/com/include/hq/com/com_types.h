// The COM layer's base: its scalar types, the GUID, HRESULT values, variant types and the
// interfaces the system's COM objects and clients use, at COM's binary contract: an interface is
// an abstract class whose virtual functions stand in COM's vtable order (single inheritance, no
// virtual destructor, the SysV calling convention of this platform). Linux has no COM runtime;
// this layer (library hqcom, one shared copy per process) is the one programs link.
#pragma once

#include <cstdint>
#include <cstring>

#include "hq/guid.h"
#include "hq/rux_data.h"

namespace hq::com {

using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using UINT = uint32_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using BOOL = int32_t;
using LCID = uint32_t;
using DISPID = int32_t;
using MEMBERID = DISPID;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;  // days since 1899-12-30 00:00 (OLE automation date)
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
// A COM string: the UTF-16 units, a 32-bit byte count standing just before them and a NUL unit
// after them; the layout of a runtime string (hq::RuxString), whose text() is a valid BSTR.
using BSTR = OLECHAR*;

// GUID layout: a 32-bit field, two 16-bit fields, eight bytes; the layout of RuxUuid.
using GUID = hq::Guid;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;
// The two conversions below copy raw bytes between these types, so a difference in size would read
// or write past one of them. The check covers size alone; the order of the fields has to match as
// well.
static_assert(sizeof(GUID) == sizeof(RuxUuid));

// Copies the bytes without swapping any, so the integer fields take the host's byte order: on a
// little-endian machine the leading bytes 00 04 02 00 become data1 = 0x00020400. Copying through
// memcpy also avoids reading the byte array through a pointer of another type.
inline GUID guidOf(const RuxUuid& uuid) {
  GUID out;
  std::memcpy(&out, uuid.bytes, sizeof out);
  return out;
}
// The exact inverse of guidOf: a value taken through both functions comes back byte for byte.
inline RuxUuid ruxUuidOf(const GUID& guid) {
  RuxUuid out;
  std::memcpy(out.bytes, &guid, sizeof out.bytes);
  return out;
}
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (braces not allowed) at compile time.
constexpr GUID guidFromText(const char* t) {
  // Relies on ASCII, where the digits stand below the letters. Setting bit 0x20 folds upper case
  // to lower, so 'B' (0x42) becomes 'b' (0x62) and gives 11. Characters are not validated, so the
  // caller must supply hex digits at every position read.
  auto hex = [](char c) -> uint32_t {
    return c <= '9' ? c - '0' : static_cast<uint32_t>((c | 0x20) - 'a' + 10);
  };
  // Reads the most significant digit first, four bits at a time: "01A1" goes 0x0, 0x1, 0x1A,
  // 0x1A1. Eight digits fill the 32 bits exactly. In a constant expression, a text too short for
  // the offsets below fails to compile, because the read past its end is not allowed there.
  auto field = [&](int at, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) v = v << 4 | hex(t[at + i]);
    return v;
  };
  GUID g{};
  // The offsets step over the hyphens at 8, 13, 18 and 23 without checking them, so a text with a
  // leading brace would shift every field by one.
  g.data1 = field(0, 8);
  g.data2 = static_cast<uint16_t>(field(9, 4));
  g.data3 = static_cast<uint16_t>(field(14, 4));
  // The last two groups are stored as single bytes in text order, so they do not depend on byte
  // order. The fourth group, "C000" in IID_IUnknown, splits into C0 and 00.
  g.data4[0] = static_cast<uint8_t>(field(19, 2));
  g.data4[1] = static_cast<uint8_t>(field(21, 2));
  // The last round, i = 5, reads characters 34 and 35, the end of the 36-character text.
  for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<uint8_t>(field(24 + 2 * i, 2));
  return g;
}

// HRESULT values.
inline constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it. Callers that must tell it from S_OK, such as those of
// GetErrorInfo when no information is set, have to compare with S_OK.
inline constexpr HRESULT S_FALSE = 1;
// The literal does not fit a signed 32-bit integer, so it is unsigned until the cast turns it into
// a negative value, here -2147467263. That sign is what FAILED tests.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = static_cast<HRESULT>(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// All 16 bits set, unlike C++ true, which converts to 1 and compares unequal to this. Convert a
// bool with a conditional expression, and test a received value against VARIANT_FALSE.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Variant types this layer handles (the kinds the system's interfaces pass).
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
// Carries a double, as VT_R8 does; only the type tag tells a date from a number.
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_INT = 22;
// A flag added to an element type: VT_ARRAY | VT_BSTR is 0x2008, an array of strings. VT_BYREF
// combines the same way and means that the value is an address.
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
// Strips the array and by-reference flags to leave the base type: 0x2008 & 0x0fff is 8, VT_BSTR.
inline constexpr VARTYPE VT_TYPEMASK = 0x0fff;

// IDispatch::Invoke flags and the member ids with a fixed meaning.
inline constexpr WORD DISPATCH_METHOD = 1;
// These values are separate bits and a caller may pass several, for example 3 for method or
// property get, so test them with & and not with ==.
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// Parameter flags of a type description.
inline constexpr uint16_t PARAMFLAG_FIN = 1;
// A return value carries this bit together with PARAMFLAG_FRETVAL, 2 | 8 = 10, so comparing a
// parameter's flags with 2 alone would miss it.
inline constexpr uint16_t PARAMFLAG_FOUT = 2;
inline constexpr uint16_t PARAMFLAG_FRETVAL = 8;

// Identifiers of the standard interfaces.
inline constexpr IID IID_NULL{};
inline constexpr IID IID_IUnknown = guidFromText("00000000-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = guidFromText("00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IDispatch = guidFromText("00020400-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeInfo = guidFromText("00020401-0000-0000-C000-000000000046");
inline constexpr IID IID_ITypeLib = guidFromText("00020402-0000-0000-C000-000000000046");
inline constexpr IID IID_IErrorInfo = guidFromText("1CF2B120-547D-101B-8E65-08002B2BD119");
inline constexpr IID IID_ISupportErrorInfo = guidFromText("DF0B3D60-548F-101B-8E65-08002B2BD119");
inline constexpr IID IID_IConnectionPointContainer =
    guidFromText("B196B284-BAB4-101A-B69C-00AA00341D07");
inline constexpr IID IID_IConnectionPoint = guidFromText("B196B286-BAB4-101A-B69C-00AA00341D07");

// Pointers to these types are all the declarations below need, so incomplete types are enough.
// ITypeInfo and IConnectionPointContainer are used here before their own definitions.
struct DISPPARAMS;
struct EXCEPINFO;
struct VARIANT;
class ITypeInfo;
class IConnectionPointContainer;
class IEnumConnections;
class IEnumConnectionPoints;

// Its three functions take the first three vtable slots of every interface derived from it.
// Inserting, removing or reordering a virtual function in any interface here breaks callers built
// against the old layout.
class IUnknown {
 public:
  // On success the caller receives a reference that it must Release.
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile and lifetime stays with
  // Release. Non-virtual, because a virtual destructor would add vtable entries that COM's layout
  // does not have. The interfaces below follow the same pattern.
  ~IUnknown() = default;
};

// Four entries after the three inherited ones make seven, so a dual interface's own methods start
// at slot 7, counting from 0.
class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) = 0;
  // The first name is the member and any further ones are its parameters; `ids` needs room for
  // `count` results.
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) = 0;
  // By COM's convention the arguments in `params` stand in reverse order, the last one first.
  virtual HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// Type information: the entries this system calls are implemented (AddRef, Release,
// GetIDsOfNames, Invoke, GetContainingTypeLib, GetDocumentation); the others answer E_NOTIMPL.
// Their parameters the layer never reads stand as void*.
class ITypeInfo : public IUnknown {
 public:
  // Entries that are not implemented still hold their slots: without the seven before
  // GetIDsOfNames, that function would leave slot 10 and callers would reach the wrong one. Typing
  // a parameter as void* leaves the calling convention unchanged.
  virtual HRESULT GetTypeAttr(void** attr) = 0;
  virtual HRESULT GetTypeComp(void** comp) = 0;
  virtual HRESULT GetFuncDesc(UINT index, void** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, void** desc) = 0;
  virtual HRESULT GetNames(MEMBERID member, BSTR* names, UINT max, UINT* count) = 0;
  virtual HRESULT GetRefTypeOfImplType(UINT index, DWORD* type) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, int32_t* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  // `instance` loses its static type, so no pointer adjustment can happen on the way. It must
  // already point at the interface this type information describes, not at another base of the
  // same object.
  virtual HRESULT Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;
  virtual HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID member, int32_t kind, BSTR* dll, BSTR* name,
                              WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(DWORD type, ITypeInfo** out) = 0;
  virtual HRESULT AddressOfMember(MEMBERID member, int32_t kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT GetMops(MEMBERID member, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(void** lib, UINT* index) = 0;
  // The three release functions return nothing, so they cannot report a failure to the caller.
  virtual void ReleaseTypeAttr(void* attr) = 0;
  virtual void ReleaseFuncDesc(void* desc) = 0;
  virtual void ReleaseVarDesc(void* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};

class ITypeLib : public IUnknown {
 public:
  // Returns the count itself, unlike the IDispatch function of the same name, which returns an
  // HRESULT and stores the count through a pointer.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** out) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, int32_t* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) = 0;
  virtual HRESULT GetLibAttr(void** attr) = 0;
  virtual HRESULT GetTypeComp(void** comp) = 0;
  virtual HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                           uint16_t* found) = 0;
  virtual void ReleaseTLibAttr(void* attr) = 0;

 protected:
  ~ITypeLib() = default;
};

class IClassFactory : public IUnknown {
 public:
  // A non-null `outer` asks for aggregation; CLASS_E_NOAGGREGATION is the answer of a class that
  // does not support it.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  // The connection holds a reference to the sink until Unadvise is called with the returned
  // cookie. A sink that also holds its source forms a cycle, which keeps both alive until then.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  // `iid` names the outgoing interface, the one the sink implements, not one that the container
  // itself offers.
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  // Answers S_OK for yes and S_FALSE for no, so SUCCEEDED is true either way; compare with S_OK.
  // Clients ask this before relying on GetErrorInfo, since the thread may still hold information
  // from an unrelated call.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// The getters hand out strings that the caller frees with SysFreeString.
class IErrorInfo : public IUnknown {
 public:
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

}  // namespace hq::com
