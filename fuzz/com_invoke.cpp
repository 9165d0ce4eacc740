// Late binding against arbitrary argument blocks: the input picks a member, the Invoke flags, the
// arguments (any VARIANT type, values, references to typed storage or to VARIANTs, arrays,
// objects, invalid types) and the named-argument ids. Whatever Invoke answers, it must stay
// inside the block, name only an argument that exists, leave no result after a failure, and
// free or hand over everything it made: the members store outputs (and may fail after storing
// them), and every string, array and object reference is counted back at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hq/com/com_error_info.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_type_library.h"

using hq::fuzzing::require;
using namespace hq::com;

namespace {

// Hands out the input front to back. Past the end next() gives zeros, so a short input still
// builds a complete argument block and no caller has to check how much is left.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  template <class T>
  T value() {
    // Builds the value from sizeof(T) separate bytes and copies it in, so the input needs no
    // alignment and may end in the middle of a value; the missing bytes are zero.
    T v{};
    uint8_t raw[sizeof(T)];
    for (uint8_t& b : raw) b = next();
    std::memcpy(&v, raw, sizeof v);
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An object whose references are counted back to 1 at the end of every run.
class Counted final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  // Only counts: the object is a global, so reaching zero destroys nothing and a surplus Release
  // shows up as a wrong count at the end of the run.
  ULONG Release() override { return --references; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  ULONG references = 1;
};
Counted object;

// Set by the input: the members that store outputs fail after storing them.
bool failAfterOutputs = false;

class Sample : public IDispatch {
 public:
  virtual HRESULT Take(BSTR s, LONG n, LONGLONG big, VARIANT_BOOL b) = 0;
  virtual HRESULT Give(BSTR* s, SAFEARRAY** a, IUnknown** u, LONG* n) = 0;
  virtual HRESULT Hold(IUnknown* u, SAFEARRAY* names, SAFEARRAY* values, BSTR* echo) = 0;
  virtual HRESULT CountGet(LONG* n) = 0;
  virtual HRESULT Nothing() = 0;
  virtual HRESULT Flags(VARIANT_BOOL b, LONGLONG* big, double* d) = 0;

 protected:
  ~Sample() = default;
};
// An unchecked downcast. It holds because the handlers in kMembers are run on the SampleObject
// that the fuzz entry passes to Invoke as a Sample.
Sample* sampleOf(IDispatch* self) { return static_cast<Sample*>(self); }

// Marks a parameter the member writes through a pointer; kRetval also makes it the one whose value
// becomes the result of Invoke.
constexpr uint16_t kOut = PARAMFLAG_FOUT;
constexpr uint16_t kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr ComParamDesc kTake[] = {
    {"s", VT_BSTR}, {"n", VT_I4}, {"big", VT_I8}, {"b", VT_BOOL}};
constexpr ComParamDesc kGive[] = {{"s", VT_BSTR, kOut},
                                  {"a", VT_ARRAY | VT_BSTR, kOut},
                                  {"u", VT_UNKNOWN, kOut},
                                  {"n", VT_I4, kRetval}};
constexpr ComParamDesc kHold[] = {{"u", VT_UNKNOWN},
                                  {"names", VT_ARRAY | VT_BSTR},
                                  {"values", VT_ARRAY | VT_VARIANT},
                                  {"echo", VT_BSTR, kRetval}};
constexpr ComParamDesc kCount[] = {{"n", VT_I4, kRetval}};
constexpr ComParamDesc kFlags[] = {{"b", VT_BOOL}, {"big", VT_I8, kOut}, {"d", VT_R8, kOut}};

// Ties each dispid to its parameter table and to a handler that unpacks the arguments. The index
// and type of each accessor must match the table: Take reads a.i4(1) because kTake[1] is VT_I4.
// The ids run without a gap from kComFirstDispid to kComFirstDispid + 5.
const ComMemberDesc kMembers[] = {
    {"Take", kComFirstDispid, ComMemberKind::kMethod, kTake,
     [](IDispatch* s, const ComInvokeArgs& a) {
       return sampleOf(s)->Take(a.bstr(0), a.i4(1), a.i8(2), a.boolean(3));
     }},
    {"Give", kComFirstDispid + 1, ComMemberKind::kMethod, kGive,
     [](IDispatch* s, const ComInvokeArgs& a) {
       return sampleOf(s)->Give(a.out<BSTR>(0), a.out<SAFEARRAY*>(1), a.out<IUnknown*>(2),
                                a.out<LONG>(3));
     }},
    {"Hold", kComFirstDispid + 2, ComMemberKind::kMethod, kHold,
     [](IDispatch* s, const ComInvokeArgs& a) {
       return sampleOf(s)->Hold(a.unknown(0), a.array(1), a.array(2), a.out<BSTR>(3));
     }},
    {"Count", kComFirstDispid + 3, ComMemberKind::kPropertyGet, kCount,
     [](IDispatch* s, const ComInvokeArgs& a) { return sampleOf(s)->CountGet(a.out<LONG>(0)); }},
    {"Nothing", kComFirstDispid + 4, ComMemberKind::kMethod, {},
     [](IDispatch* s, const ComInvokeArgs&) { return sampleOf(s)->Nothing(); }},
    {"Flags", kComFirstDispid + 5, ComMemberKind::kMethod, kFlags,
     [](IDispatch* s, const ComInvokeArgs& a) {
       return sampleOf(s)->Flags(a.boolean(0), a.out<LONGLONG>(1), a.out<double>(2));
     }},
};
constexpr IID kSampleIid = guidFromText("0F4C2D1E-5A6B-4C7D-8E9F-A0B1C2D3E4F5");
const ComTypeInfoDesc kTypes[] = {{"Sample_1_0", kSampleIid, kMembers}};
const ComTypeLibDesc kLibrary{guidFromText("0F4C2D1F-5A6B-4C7D-8E9F-A0B1C2D3E4F5"), 1, 0,
                              "Sample", kTypes};

class SampleObject final : public Sample {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The sample is a static that outlives the runs, so its references are not counted; leaks of
  // object references are looked for on the global Counted instead.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  HRESULT Take(BSTR s, LONG n, LONGLONG, VARIANT_BOOL) override {
    // Reads the string's length although the result is unused, so that the string passed in is
    // really touched.
    SysStringLen(s);
    // The value of n picks the outcome: 13 fails with an error object set, 14 fails without one,
    // and other values succeed.
    if (n == 13) return failWithInfo();
    return n == 14 ? E_FAIL : S_OK;
  }
  HRESULT Give(BSTR* s, SAFEARRAY** a, IUnknown** u, LONG* n) override {
    *s = SysAllocString(u"given");
    *a = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG at = 0;
    // Putting a BSTR into the array stores a copy, so *s and the array's element are two strings,
    // and the caller has to free both.
    SafeArrayPutElement(*a, &at, *s);
    // The reference given out through u belongs to the caller. Without this AddRef the caller's
    // release would take the count below 1.
    object.AddRef();
    *u = &object;
    *n = 7;
    // The outputs are already stored at this point, so a failure here tests that they are still
    // freed or handed over.
    return failAfterOutputs ? failWithInfo() : S_OK;
  }
  HRESULT Hold(IUnknown*, SAFEARRAY* names, SAFEARRAY* values, BSTR* echo) override {
    // The bounds are read to touch the arrays, which may be null; the value itself is not used.
    LONG upper = -1;
    if (names) SafeArrayGetUBound(names, 1, &upper);
    if (values) SafeArrayGetUBound(values, 1, &upper);
    *echo = SysAllocString(u"held");
    return failAfterOutputs ? E_FAIL : S_OK;
  }
  HRESULT CountGet(LONG* n) override {
    *n = 3;
    return S_OK;
  }
  HRESULT Nothing() override { return S_OK; }
  HRESULT Flags(VARIANT_BOOL, LONGLONG* big, double* d) override {
    *big = 1;
    *d = 2;
    return failAfterOutputs ? failWithInfo() : S_OK;
  }

 private:
  static HRESULT failWithInfo() {
    IErrorInfo* info = nullptr;
    comNewErrorInfo(kSampleIid, u"Sample", u"told to fail", &info);
    // SetErrorInfo takes its own reference on the error object, so the one from comNewErrorInfo is
    // released right after.
    SetErrorInfo(0, info);
    info->Release();
    return static_cast<HRESULT>(0x80047061);
  }
};

ITypeInfo* sampleInfo() {
  // Registration and lookup run once, on the first input. The type info keeps its reference for
  // the rest of the process, while the library's is released as soon as the lookup is done.
  static ITypeInfo* info = [] {
    comRegisterTypeLib(&kLibrary);
    ITypeLib* lib = nullptr;
    require(LoadRegTypeLib(kLibrary.libid, 1, 0, 0, &lib) == S_OK);
    ITypeInfo* found = nullptr;
    require(lib->GetTypeInfoOfGuid(kSampleIid, &found) == S_OK);
    lib->Release();
    return found;
  }();
  return info;
}

BSTR text(Bytes& in) {
  uint8_t length = in.next() % 24;
  // An odd length takes two input bytes per unit and so reaches the full UTF-16 range, including
  // unpaired surrogates; an even one takes a single byte. A first byte of 29 gives length 5 and
  // consumes ten more bytes.
  bool wide = length & 1;
  std::vector<OLECHAR> units(length);
  for (OLECHAR& u : units) u = wide ? in.value<OLECHAR>() : static_cast<OLECHAR>(in.next());
  return SysAllocStringLen(units.data(), length);
}

// One plain (not VT_BYREF) value.
VARIANT plain(Bytes& in, uint8_t kind) {
  VARIANT v;
  VariantInit(&v);
  switch (kind % 13) {
    case 0: break;
    case 1: v.vt = VT_I4; v.lVal = in.value<LONG>(); break;
    case 2: v.vt = VT_I8; v.llVal = in.value<LONGLONG>(); break;
    case 3: v.vt = VT_R8; v.dblVal = in.value<double>(); break;
    case 4: v.vt = VT_BOOL; v.boolVal = in.value<VARIANT_BOOL>(); break;
    case 5: v.vt = VT_BSTR; v.bstrVal = text(in); break;
    case 6: v.vt = VT_DATE; v.date = in.value<double>(); break;
    case 7:
      v.vt = VT_ERROR;
      // An odd byte gives DISP_E_PARAMNOTFOUND, the value by which COM callers mark an omitted
      // optional argument; an even one gives an arbitrary code.
      v.scode = in.next() & 1 ? DISP_E_PARAMNOTFOUND : in.value<HRESULT>();
      break;
    case 8:
    case 9:
      v.vt = kind % 13 == 8 ? VT_UNKNOWN : VT_DISPATCH;
      if (in.next() & 1) {
        // The VARIANT owns a reference, which VariantClear gives back later.
        object.AddRef();
        v.pdispVal = &object;
      }
      break;
    case 10:
    case 11: {
      VARTYPE element = kind % 13 == 10 ? VT_BSTR : VT_VARIANT;
      v.vt = VT_ARRAY | element;
      ULONG count = in.next() % 4;
      v.parray = SafeArrayCreateVector(element, 0, count);
      for (LONG i = 0; i < static_cast<LONG>(count); ++i) {
        // Kind 5 makes a BSTR. For VARIANT elements the kind stays within 0 to 7, which leaves out
        // objects and arrays, so the recursion ends after one level.
        VARIANT item = plain(in, element == VT_BSTR ? 5 : in.next() % 8);
        SafeArrayPutElement(v.parray, &i, element == VT_BSTR ? static_cast<void*>(item.bstrVal)
                                                             : static_cast<void*>(&item));
        // The array holds its own copy of the element, so the temporary one is cleared here.
        VariantClear(&item);
      }
      break;
    }
    case 12: v.vt = in.value<VARTYPE>(); break;  // any type, mostly invalid; holds nothing
  }
  return v;
}

// An argument with what it refers to: a reference's target stays the caller's, so it is freed
// here, once, whatever the member stored into it.
struct Argument {
  VARIANT v;
  // For a reference, v points into this member, so an Argument must not move once makeArgument has
  // filled it.
  VARIANT target;  // the typed storage (its first word) or the referenced VARIANT
  bool typedRef = false;
  VARIANT original;  // what the typed storage held before the call
};

void makeArgument(Bytes& in, Argument& a) {
  VariantInit(&a.target);
  VariantInit(&a.original);
  // The low two bits pick the shape and the rest the value: 22 % 4 is 2, a typed reference, and 22
  // >> 2 is 5, a BSTR, which gives VT_BYREF | VT_BSTR.
  uint8_t kind = in.next();
  switch (kind % 4) {
    case 0:
    case 1:
      a.v = plain(in, kind >> 2);
      return;
    case 2:  // a reference to storage of one type
      a.target = plain(in, kind >> 2);
      if (a.target.vt == VT_EMPTY || a.target.vt == VT_ERROR || (a.target.vt & ~VT_ARRAY) > 0x40)
        a.target.vt = VT_I4;
      // An object in an [out] reference would be overwritten unreleased, as COM has it.
      if ((a.target.vt == VT_UNKNOWN || a.target.vt == VT_DISPATCH) && a.target.punkVal) {
        a.target.punkVal->Release();
        a.target.punkVal = nullptr;
      }
      // A bitwise copy, not a second owner: original and target name the same string or array
      // until the member stores something else. freeArgument compares the two to decide whether
      // one or both must be cleared.
      a.original = a.target;
      a.typedRef = true;
      VariantInit(&a.v);
      a.v.vt = VT_BYREF | a.target.vt;
      // The byte 0xff makes a null reference of a valid type. Otherwise the address of llVal
      // serves for the other value types too, as they share the union's storage.
      a.v.byref = in.next() == 0xff ? nullptr : &a.target.llVal;
      return;
    default:  // a reference to a VARIANT
      a.target = plain(in, kind >> 2);
      VariantInit(&a.v);
      a.v.vt = VT_BYREF | VT_VARIANT;
      a.v.pvarVal = &a.target;
      return;
  }
}

void freeArgument(Argument& a) {
  if (!a.typedRef) {
    // Clearing a VT_BYREF VARIANT does not free what it refers to, so the target is cleared
    // separately; for a plain value the target is empty.
    VariantClear(&a.v);
    VariantClear(&a.target);
    return;
  }
  // The member may have stored a new value over the original (an [out] is not freed first).
  if (std::memcmp(&a.original.llVal, &a.target.llVal, sizeof a.target.llVal) != 0)
    VariantClear(&a.original);
  // Frees the original if the member left it in place, or else the value the member stored, the
  // original having been cleared just above.
  VariantClear(&a.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SampleObject sample;
  ITypeInfo* info = sampleInfo();
  Bytes in(data, size);

  // Eight ids for six members, so two of them name no member and exercise the refusal.
  DISPID member = kComFirstDispid + in.next() % 8;
  WORD flags = in.next() % 16;
  failAfterOutputs = in.next() & 1;
  bool wantResult = in.next() & 1;
  bool wantException = in.next() & 1;
  // Zero to six arguments, while the members take at most four, so blocks with too few and with
  // too many both occur.
  UINT count = in.next() % 7;
  UINT namedCount = count ? in.next() % (count + 1) : 0;

  // Sized once and not grown afterwards, because the VARIANTs made below point into its elements.
  std::vector<Argument> args(count);
  std::vector<VARIANT> rgvarg(count);
  for (UINT i = 0; i < count; ++i) {
    makeArgument(in, args[i]);
    // A shallow copy: args keeps the ownership, and rgvarg must not be cleared itself. It also
    // lets the check after the call compare the two.
    rgvarg[i] = args[i].v;
  }
  std::vector<DISPID> named(namedCount);
  for (DISPID& id : named) {
    auto b = static_cast<int8_t>(in.next());
    // The remainder keeps the sign, so ids run from -5 to 5: 9 becomes 3 and -9 becomes -3.
    // Negative, too large and repeated ids all get through to Invoke.
    id = b == -128 ? DISPID_PROPERTYPUT : b % 6;
  }

  DISPPARAMS params{rgvarg.data(), named.data(), count, namedCount};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  constexpr UINT kUntouched = 0xffffffff;
  // A value no index can take, as count is at most 6, so a write by Invoke can be told from none.
  // With no arguments it must stay untouched.
  UINT argumentError = kUntouched;
  HRESULT hr = info->Invoke(static_cast<Sample*>(&sample), member, flags, &params,
                            wantResult ? &result : nullptr, wantException ? &exception : nullptr,
                            &argumentError);

  require(argumentError == kUntouched || argumentError < count);
  if (FAILED(hr)) require(result.vt == VT_EMPTY);
  if (hr == DISP_E_EXCEPTION) require(wantException && FAILED(exception.scode));
  // The caller's arguments are the caller's: Invoke changes none of them.
  for (UINT i = 0; i < count; ++i)
    require(std::memcmp(&rgvarg[i], &args[i].v, sizeof(VARIANT)) == 0);

  VariantClear(&result);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  // Comes after the comparison above, since clearing changes the VARIANTs in args.
  for (Argument& a : args) freeArgument(a);
  // Drops the error object a failing member may have left set, so it does not carry over into the
  // next input.
  SetErrorInfo(0, nullptr);
  // Holds only once the result and the arguments are cleared, as a stored output or an argument
  // may own a reference to the object until then.
  require(object.references == 1);
  return 0;
}
