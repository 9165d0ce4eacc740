// A small dual interface described by a test type library, and an object that records what its
// methods received: what a class module's generated description and wrapper look like, without
// the runtime behind them. Its thunks are written as the generator writes them.
#pragma once

#include <string>
#include <vector>

#include "hq/com/com_error_info.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_type_library.h"

namespace hq::com::test {

// Describes a six-method interface in constant tables and implements it with an object that logs
// its calls. A late-bound call runs from RecorderObject::Invoke through the registered type
// information to a member's thunk, which calls the virtual method that does the recording. The
// tables have to agree with one another: a thunk reads its arguments by their position in the
// member's parameter table, and the accessor it uses has to fit the type declared there. The
// library must be registered before type information is asked for, which the object's constructor
// sees to.
inline constexpr GUID kRecorderLibid = guidFromText("6A0F3E52-9C1B-4D7E-8B21-3F4C5D6E7A80");
inline constexpr IID kRecorderIid = guidFromText("6A0F3E53-9C1B-4D7E-8B21-3F4C5D6E7A80");

class ComRecorder : public IDispatch {
 public:
  virtual HRESULT Echo(BSTR text, LONG times, BSTR* echoed) = 0;
  virtual HRESULT Mix(VARIANT_BOOL flag, LONGLONG big, double* ratio, SAFEARRAY** items) = 0;
  virtual HRESULT Fail(LONG code) = 0;
  virtual HRESULT CountGet(LONG* count) = 0;
  virtual HRESULT Ping() = 0;
  virtual HRESULT Hold(IUnknown* object, SAFEARRAY* names) = 0;

 protected:
  // Protected, so code holding only a ComRecorder pointer cannot delete the object.
  ~ComRecorder() = default;
};

// Unchecked: self has to be a ComRecorder, which holds when the instance given to the type
// information is one.
inline ComRecorder* recorderOf(IDispatch* self) { return static_cast<ComRecorder*>(self); }

// The retval is declared but not passed, so a late-bound Echo takes two arguments for its three
// parameters.
inline constexpr ComParamDesc kEchoParams[] = {
    {"text", VT_BSTR},
    {"times", VT_I4},
    {"echoed", VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
};
// ratio is an output but not the retval, so the caller passes a reference for it: three arguments
// for four parameters.
inline constexpr ComParamDesc kMixParams[] = {
    {"flag", VT_BOOL},
    {"big", VT_I8},
    {"ratio", VT_R8, PARAMFLAG_FOUT},
    {"items", VT_ARRAY | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
};
inline constexpr ComParamDesc kFailParams[] = {{"code", VT_I4}};
inline constexpr ComParamDesc kCountParams[] = {
    {"count", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
};
inline constexpr ComParamDesc kHoldParams[] = {
    {"object", VT_UNKNOWN},
    {"names", VT_ARRAY | VT_BSTR},
};

// The ids follow the order of kRecorderMembers, so an id minus kComFirstDispid is the member's
// index there: Count has offset 3 and stands at index 3. The type information tries that position
// first.
inline constexpr DISPID kEchoId = kComFirstDispid;
inline constexpr DISPID kMixId = kComFirstDispid + 1;
inline constexpr DISPID kFailId = kComFirstDispid + 2;
inline constexpr DISPID kCountId = kComFirstDispid + 3;
inline constexpr DISPID kPingId = kComFirstDispid + 4;
inline constexpr DISPID kHoldId = kComFirstDispid + 5;

inline const ComMemberDesc kRecorderMembers[] = {
    {"Echo", kEchoId, ComMemberKind::kMethod, kEchoParams,
     [](IDispatch* self, const ComInvokeArgs& a) {
       return recorderOf(self)->Echo(a.bstr(0), a.i4(1), a.out<BSTR>(2));
     }},
    {"Mix", kMixId, ComMemberKind::kMethod, kMixParams,
     [](IDispatch* self, const ComInvokeArgs& a) {
       // The template argument is the type stored, one pointer level below the method's parameter:
       // out<SAFEARRAY*>(3) yields the SAFEARRAY** that Mix takes.
       return recorderOf(self)->Mix(a.boolean(0), a.i8(1), a.out<double>(2),
                                    a.out<SAFEARRAY*>(3));
     }},
    {"Fail", kFailId, ComMemberKind::kMethod, kFailParams,
     [](IDispatch* self, const ComInvokeArgs& a) { return recorderOf(self)->Fail(a.i4(0)); }},
    {"Count", kCountId, ComMemberKind::kPropertyGet, kCountParams,
     [](IDispatch* self, const ComInvokeArgs& a) {
       return recorderOf(self)->CountGet(a.out<LONG>(0));
     }},
    {"Ping", kPingId, ComMemberKind::kMethod, {},
     [](IDispatch* self, const ComInvokeArgs&) { return recorderOf(self)->Ping(); }},
    {"Hold", kHoldId, ComMemberKind::kMethod, kHoldParams,
     [](IDispatch* self, const ComInvokeArgs& a) {
       return recorderOf(self)->Hold(a.unknown(0), a.array(1));
     }},
};
inline const ComTypeInfoDesc kRecorderTypes[] = {{"Recorder_1_0", kRecorderIid, kRecorderMembers}};
// Being inline, this is one object with one address across all translation units, so tests can
// compare its pointer. GetTypeInfo below asks for this same 1.2.
inline const ComTypeLibDesc kRecorderLibrary{kRecorderLibid, 1, 2, "Recorder", kRecorderTypes};

// The recording object. IDispatch goes through the registered library's type information, as a
// class's wrappers do.
class RecorderObject final : public ComRecorder {
 public:
  // Registering again for each new object does no harm, as the registry keeps the first
  // description.
  RecorderObject() { comRegisterTypeLib(&kRecorderLibrary); }
  ~RecorderObject() {
    if (info_) info_->Release();
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kRecorderIid) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // References are not counted. Whoever created the object decides its lifetime and must keep it
  // alive while pointers to it are in use.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    // Loaded on first use and then kept. If the lookup fails, info_ stays null and the next call
    // tries again.
    if (!info_) {
      ITypeLib* lib = nullptr;
      HRESULT hr = LoadRegTypeLib(kRecorderLibid, 1, 2, 0, &lib);
      if (FAILED(hr)) return hr;
      hr = lib->GetTypeInfoOfGuid(kRecorderIid, &info_);
      lib->Release();
      if (FAILED(hr)) return hr;
    }
    // The caller's reference, separate from the one info_ keeps until the destructor.
    info_->AddRef();
    *out = info_;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    ITypeInfo* info = nullptr;
    HRESULT hr = GetTypeInfo(0, 0, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    ITypeInfo* info = nullptr;
    HRESULT hr = GetTypeInfo(0, 0, &info);
    if (FAILED(hr)) return hr;
    // A failing member's exception is filled from the thread's error information. Mix fails
    // without setting any, so without this line it would report what an earlier call left behind.
    SetErrorInfo(0, nullptr);
    // The pointer travels as void* and is cast back to IDispatch*, so it is converted to the
    // interface type first.
    hr = info->Invoke(static_cast<ComRecorder*>(this), member, flags, params, result, exception,
                      argumentError);
    info->Release();
    return hr;
  }

  HRESULT Echo(BSTR text, LONG times, BSTR* echoed) override {
    calls.push_back("Echo");
    std::u16string out;
    // A null BSTR counts as empty. "ab" three times gives "ababab", and zero or negative times
    // give an empty string.
    for (LONG i = 0; i < times; ++i) out.append(text ? text : u"", SysStringLen(text));
    *echoed = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return S_OK;
  }
  // A negative `big` fails after both outputs were stored, as a careless method might.
  HRESULT Mix(VARIANT_BOOL flag, LONGLONG big, double* ratio, SAFEARRAY** items) override {
    calls.push_back("Mix");
    flagSeen = flag;
    bigSeen = big;
    *ratio = static_cast<double>(big) / 4;
    *items = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ComString first(u"first"), second(u"second");
    LONG at = 0;
    // SafeArrayPutElement stores a copy of the string, so the two ComStrings still free their own.
    SafeArrayPutElement(*items, &at, first.get());
    at = 1;
    SafeArrayPutElement(*items, &at, second.get());
    return big < 0 ? E_INVALIDARG : S_OK;
  }
  HRESULT Fail(LONG code) override {
    calls.push_back("Fail");
    IErrorInfo* info = nullptr;
    comNewErrorInfo(kRecorderIid, u"Recorder", u"the recorder was told to fail", &info);
    SetErrorInfo(0, info);
    // SetErrorInfo holds its own reference, so the one from comNewErrorInfo is given up here.
    info->Release();
    // Returned unchanged, so only a negative code makes the call fail.
    return code;
  }
  HRESULT CountGet(LONG* count) override {
    calls.push_back("Count");
    *count = static_cast<LONG>(calls.size());
    return S_OK;
  }
  HRESULT Ping() override {
    calls.push_back("Ping");
    return S_OK;
  }
  HRESULT Hold(IUnknown* object, SAFEARRAY* names) override {
    calls.push_back("Hold");
    // Borrowed without AddRef, so after the call it is good for comparing only.
    heldObject = object;
    // With no array this stays -1 and the count comes to 0. Two names have upper bound 1 and give
    // 2.
    LONG upper = -1;
    if (names) SafeArrayGetUBound(names, 1, &upper);
    heldNames = upper + 1;
    return S_OK;
  }

  // Holds the described member names in call order, so CountGet appears as "Count".
  std::vector<std::string> calls;
  VARIANT_BOOL flagSeen = 0;
  LONGLONG bigSeen = 0;
  IUnknown* heldObject = nullptr;
  // -1 until Hold has run, which sets it apart from the 0 of a null array.
  LONG heldNames = -1;

 private:
  ITypeInfo* info_ = nullptr;
};

}  // namespace hq::com::test
