// The COM layer's values against COM's published headers, as Debian's mingw-w64 packages ship
// them. The headers are read while the test runs, never copied into the tree: every HRESULT,
// identifier, variant type and flag the layer defines, the layouts of its records, and the
// entry order of its interfaces.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "hq/com/com_safearray.h"
#include "hq/com/com_variant.h"
#include "platform/com/tests/c_header_reader.h"

namespace hq::com::test {
namespace {

const char kHeaderDir[] = "/usr/share/mingw-w64/include";
// All of them go into one reader, so a constant in one header can be resolved through a macro from
// another.
const char* const kHeaders[] = {"guiddef.h", "winerror.h", "wtypes.h", "oaidl.h",
                                "oleauto.h", "unknwn.h",   "ocidl.h",  "olectl.h"};

// The value is 64 bits wide so that one table can hold signed results and unsigned flags alike.
struct NamedValue {
  const char* name;
  int64_t value;
};
// The name is turned into text unexpanded, so the string looked up in the headers is spelled
// exactly as the layer's constant.
#define HQ_VALUE(name) NamedValue{#name, static_cast<int64_t>(name)}

// A constant added to the layer's headers needs a row here, or EveryDeclaredValueIsCompared fails.
// A row whose constant is no longer declared there fails the count at the end of that test.
const NamedValue kValues[] = {
    HQ_VALUE(S_OK), HQ_VALUE(S_FALSE), HQ_VALUE(E_NOTIMPL), HQ_VALUE(E_NOINTERFACE),
    HQ_VALUE(E_POINTER), HQ_VALUE(E_FAIL), HQ_VALUE(E_UNEXPECTED), HQ_VALUE(E_ACCESSDENIED),
    HQ_VALUE(E_OUTOFMEMORY), HQ_VALUE(E_INVALIDARG), HQ_VALUE(CLASS_E_NOAGGREGATION),
    HQ_VALUE(CLASS_E_CLASSNOTAVAILABLE), HQ_VALUE(REGDB_E_CLASSNOTREG),
    HQ_VALUE(CONNECT_E_NOCONNECTION), HQ_VALUE(CONNECT_E_ADVISELIMIT),
    HQ_VALUE(CONNECT_E_CANNOTCONNECT), HQ_VALUE(DISP_E_UNKNOWNINTERFACE),
    HQ_VALUE(DISP_E_MEMBERNOTFOUND), HQ_VALUE(DISP_E_PARAMNOTFOUND), HQ_VALUE(DISP_E_TYPEMISMATCH),
    HQ_VALUE(DISP_E_UNKNOWNNAME), HQ_VALUE(DISP_E_NONAMEDARGS), HQ_VALUE(DISP_E_BADVARTYPE),
    HQ_VALUE(DISP_E_EXCEPTION), HQ_VALUE(DISP_E_OVERFLOW), HQ_VALUE(DISP_E_BADINDEX),
    HQ_VALUE(DISP_E_UNKNOWNLCID), HQ_VALUE(DISP_E_ARRAYISLOCKED), HQ_VALUE(DISP_E_BADPARAMCOUNT),
    HQ_VALUE(DISP_E_PARAMNOTOPTIONAL), HQ_VALUE(TYPE_E_ELEMENTNOTFOUND),
    HQ_VALUE(TYPE_E_LIBNOTREGISTERED), HQ_VALUE(VARIANT_TRUE), HQ_VALUE(VARIANT_FALSE),
    HQ_VALUE(VT_EMPTY), HQ_VALUE(VT_NULL), HQ_VALUE(VT_I2), HQ_VALUE(VT_I4), HQ_VALUE(VT_R8),
    HQ_VALUE(VT_DATE), HQ_VALUE(VT_BSTR), HQ_VALUE(VT_DISPATCH), HQ_VALUE(VT_ERROR),
    HQ_VALUE(VT_BOOL), HQ_VALUE(VT_VARIANT), HQ_VALUE(VT_UNKNOWN), HQ_VALUE(VT_UI4),
    HQ_VALUE(VT_I8), HQ_VALUE(VT_INT), HQ_VALUE(VT_ARRAY), HQ_VALUE(VT_BYREF),
    HQ_VALUE(VT_TYPEMASK), HQ_VALUE(DISPATCH_METHOD), HQ_VALUE(DISPATCH_PROPERTYGET),
    HQ_VALUE(DISPATCH_PROPERTYPUT), HQ_VALUE(DISPATCH_PROPERTYPUTREF), HQ_VALUE(DISPID_UNKNOWN),
    HQ_VALUE(DISPID_VALUE), HQ_VALUE(DISPID_PROPERTYPUT), HQ_VALUE(PARAMFLAG_FIN),
    HQ_VALUE(PARAMFLAG_FOUT), HQ_VALUE(PARAMFLAG_FRETVAL), HQ_VALUE(FADF_BSTR),
    HQ_VALUE(FADF_UNKNOWN), HQ_VALUE(FADF_VARIANT), HQ_VALUE(FADF_HAVEVARTYPE),
};

struct NamedGuid {
  const char* name;
  IID value;
};
#define HQ_GUID(name) NamedGuid{#name, name}

// IID_NULL has no row because the lookup needs a DEFINE_GUID entry; its test checks it separately.
const NamedGuid kIids[] = {
    HQ_GUID(IID_IUnknown), HQ_GUID(IID_IClassFactory), HQ_GUID(IID_IDispatch),
    HQ_GUID(IID_ITypeInfo), HQ_GUID(IID_ITypeLib), HQ_GUID(IID_IErrorInfo),
    HQ_GUID(IID_ISupportErrorInfo), HQ_GUID(IID_IConnectionPointContainer),
    HQ_GUID(IID_IConnectionPoint),
};

// One member as this compiler lays it out, to be held against the offset and size the reader works
// out from the header text.
struct FieldRow {
  const char* tag;         // the struct's tag in the headers
  const char* headerName;  // the member's name there
  size_t offset;
  size_t size;
};
// Takes the header's spelling separately, since GUID's members differ in case: data1 here, Data1
// there. The members of VARIANT's unnamed union can be named directly, as if they were its own.
#define HQ_FIELD(type, tag, member, headerName) \
  FieldRow{tag, headerName, offsetof(type, member), sizeof(type::member)}
#define HQ_SAME_FIELD(type, tag, member) HQ_FIELD(type, tag, member, #member)

// Rows are matched to kStructs by tag, so a row whose tag is missing there would never be
// compared. For a struct marked `everyMember` the number of rows must also equal the number of
// members in the header.
const FieldRow kFields[] = {
    HQ_FIELD(GUID, "_GUID", data1, "Data1"), HQ_FIELD(GUID, "_GUID", data2, "Data2"),
    HQ_FIELD(GUID, "_GUID", data3, "Data3"), HQ_FIELD(GUID, "_GUID", data4, "Data4"),
    HQ_SAME_FIELD(SAFEARRAYBOUND, "tagSAFEARRAYBOUND", cElements),
    HQ_SAME_FIELD(SAFEARRAYBOUND, "tagSAFEARRAYBOUND", lLbound),
    HQ_SAME_FIELD(SAFEARRAY, "tagSAFEARRAY", cDims),
    HQ_SAME_FIELD(SAFEARRAY, "tagSAFEARRAY", fFeatures),
    HQ_SAME_FIELD(SAFEARRAY, "tagSAFEARRAY", cbElements),
    HQ_SAME_FIELD(SAFEARRAY, "tagSAFEARRAY", cLocks),
    HQ_SAME_FIELD(SAFEARRAY, "tagSAFEARRAY", pvData),
    HQ_SAME_FIELD(SAFEARRAY, "tagSAFEARRAY", rgsabound),
    HQ_SAME_FIELD(DISPPARAMS, "tagDISPPARAMS", rgvarg),
    HQ_SAME_FIELD(DISPPARAMS, "tagDISPPARAMS", rgdispidNamedArgs),
    HQ_SAME_FIELD(DISPPARAMS, "tagDISPPARAMS", cArgs),
    HQ_SAME_FIELD(DISPPARAMS, "tagDISPPARAMS", cNamedArgs),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", wCode),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", wReserved),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", bstrSource),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", bstrDescription),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", bstrHelpFile),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", dwHelpContext),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", pvReserved),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", pfnDeferredFillIn),
    HQ_SAME_FIELD(EXCEPINFO, "tagEXCEPINFO", scode),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", vt),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", wReserved1),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", wReserved2),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", wReserved3),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", llVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", lVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", iVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", dblVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", date),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", bstrVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", punkVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pdispVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", parray),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", boolVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", scode),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", ulVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", plVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pllVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pdblVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pdate),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pbstrVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", ppunkVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", ppdispVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pparray),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pboolVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pvarVal),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", byref),
    HQ_SAME_FIELD(VARIANT, "tagVARIANT", pRecInfo),
};

// The size is compared for every struct; `everyMember` adds the check that no header member lacks
// a row in kFields.
struct StructRow {
  const char* tag;
  size_t size;
  bool everyMember;  // false where the layer declares only the members it uses
};
// VARIANT could not pass the member count in any case: the reader counts a nested union as one
// direct member, while kFields has a row for each alternative.
const StructRow kStructs[] = {
    {"_GUID", sizeof(GUID), true},           {"tagSAFEARRAYBOUND", sizeof(SAFEARRAYBOUND), true},
    {"tagSAFEARRAY", sizeof(SAFEARRAY), true}, {"tagDISPPARAMS", sizeof(DISPPARAMS), true},
    {"tagEXCEPINFO", sizeof(EXCEPINFO), true}, {"tagVARIANT", sizeof(VARIANT), false},
};

// The vtable slot of a virtual member function. A pointer to a virtual member holds 1 plus the
// entry's byte offset in the vtable (the Itanium C++ ABI this platform's compilers follow).
template <class Member>
size_t slotOf(Member member) {
  // Mirrors a member pointer: the word described above, then the adjustment to `this`, which is
  // not needed here. For IDispatch::GetTypeInfoCount, the fourth entry, the word is 1 + 3 * 8 =
  // 25, and (25 - 1) / 8 gives slot 3.
  struct {
    uintptr_t word;
    ptrdiff_t adjustment;
  } representation;
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof member == sizeof representation);
  // Copying the bytes reads the pointer's representation without breaking the aliasing rules.
  std::memcpy(&representation, &member, sizeof representation);
  // The low bit tells an offset from a plain function address; without it the result would not be
  // a slot.
  EXPECT_EQ(representation.word & 1, 1u) << "not a virtual member";
  return (representation.word - 1) / sizeof(void*);
}

// A method's name with its position in our vtable; the name must be spelled as in the header's
// vtable struct.
struct Entry {
  const char* name;
  size_t slot;
};
#define HQ_ENTRY(itf, method) Entry{#method, slotOf(&itf::method)}
// The inherited methods are listed for each interface because they take up slots in its vtable.
// Without them IDispatch would have four entries while Invoke sits in slot 6, outside the list.
#define HQ_UNKNOWN_ENTRIES(itf) \
  HQ_ENTRY(itf, QueryInterface), HQ_ENTRY(itf, AddRef), HQ_ENTRY(itf, Release)

// The name is the interface's own; the test adds "Vtbl" to get the header's struct.
struct InterfaceRow {
  const char* name;
  std::vector<Entry> entries;
};

// Built on each call, so the check in slotOf() runs inside a test. The order of entries within a
// row does not matter, because each one carries its slot, but leaving one out makes the comparison
// fail.
std::vector<InterfaceRow> interfaces() {
  return {
      {"IUnknown", {HQ_UNKNOWN_ENTRIES(IUnknown)}},
      {"IDispatch",
       {HQ_UNKNOWN_ENTRIES(IDispatch), HQ_ENTRY(IDispatch, GetTypeInfoCount),
        HQ_ENTRY(IDispatch, GetTypeInfo), HQ_ENTRY(IDispatch, GetIDsOfNames),
        HQ_ENTRY(IDispatch, Invoke)}},
      {"ITypeInfo",
       {HQ_UNKNOWN_ENTRIES(ITypeInfo), HQ_ENTRY(ITypeInfo, GetTypeAttr),
        HQ_ENTRY(ITypeInfo, GetTypeComp), HQ_ENTRY(ITypeInfo, GetFuncDesc),
        HQ_ENTRY(ITypeInfo, GetVarDesc), HQ_ENTRY(ITypeInfo, GetNames),
        HQ_ENTRY(ITypeInfo, GetRefTypeOfImplType), HQ_ENTRY(ITypeInfo, GetImplTypeFlags),
        HQ_ENTRY(ITypeInfo, GetIDsOfNames), HQ_ENTRY(ITypeInfo, Invoke),
        HQ_ENTRY(ITypeInfo, GetDocumentation), HQ_ENTRY(ITypeInfo, GetDllEntry),
        HQ_ENTRY(ITypeInfo, GetRefTypeInfo), HQ_ENTRY(ITypeInfo, AddressOfMember),
        HQ_ENTRY(ITypeInfo, CreateInstance), HQ_ENTRY(ITypeInfo, GetMops),
        HQ_ENTRY(ITypeInfo, GetContainingTypeLib), HQ_ENTRY(ITypeInfo, ReleaseTypeAttr),
        HQ_ENTRY(ITypeInfo, ReleaseFuncDesc), HQ_ENTRY(ITypeInfo, ReleaseVarDesc)}},
      {"ITypeLib",
       {HQ_UNKNOWN_ENTRIES(ITypeLib), HQ_ENTRY(ITypeLib, GetTypeInfoCount),
        HQ_ENTRY(ITypeLib, GetTypeInfo), HQ_ENTRY(ITypeLib, GetTypeInfoType),
        HQ_ENTRY(ITypeLib, GetTypeInfoOfGuid), HQ_ENTRY(ITypeLib, GetLibAttr),
        HQ_ENTRY(ITypeLib, GetTypeComp), HQ_ENTRY(ITypeLib, GetDocumentation),
        HQ_ENTRY(ITypeLib, IsName), HQ_ENTRY(ITypeLib, FindName),
        HQ_ENTRY(ITypeLib, ReleaseTLibAttr)}},
      {"IClassFactory",
       {HQ_UNKNOWN_ENTRIES(IClassFactory), HQ_ENTRY(IClassFactory, CreateInstance),
        HQ_ENTRY(IClassFactory, LockServer)}},
      {"IConnectionPoint",
       {HQ_UNKNOWN_ENTRIES(IConnectionPoint), HQ_ENTRY(IConnectionPoint, GetConnectionInterface),
        HQ_ENTRY(IConnectionPoint, GetConnectionPointContainer),
        HQ_ENTRY(IConnectionPoint, Advise), HQ_ENTRY(IConnectionPoint, Unadvise),
        HQ_ENTRY(IConnectionPoint, EnumConnections)}},
      {"IConnectionPointContainer",
       {HQ_UNKNOWN_ENTRIES(IConnectionPointContainer),
        HQ_ENTRY(IConnectionPointContainer, EnumConnectionPoints),
        HQ_ENTRY(IConnectionPointContainer, FindConnectionPoint)}},
      {"ISupportErrorInfo",
       {HQ_UNKNOWN_ENTRIES(ISupportErrorInfo),
        HQ_ENTRY(ISupportErrorInfo, InterfaceSupportsErrorInfo)}},
      {"IErrorInfo",
       {HQ_UNKNOWN_ENTRIES(IErrorInfo), HQ_ENTRY(IErrorInfo, GetGUID),
        HQ_ENTRY(IErrorInfo, GetSource), HQ_ENTRY(IErrorInfo, GetDescription),
        HQ_ENTRY(IErrorInfo, GetHelpFile), HQ_ENTRY(IErrorInfo, GetHelpContext)}},
  };
}

// Writes both sides in the same form, so a mismatch prints two readable identifiers. The text
// takes 32 digits and 4 dashes, 36 characters, and fits the buffer with its terminator.
std::string guidText(const Guid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// Reads the headers once for the whole suite and shares the reader among the tests. The suite
// setup only records what happened; SetUp() turns that into a skip when the directory is absent,
// or a failure when a file could not be read, before each test body.
class ComPublishedValuesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves `headers_` null, which SetUp() takes as "not installed".
    if (!std::filesystem::is_directory(kHeaderDir)) return;
    headers_ = new CHeaderReader;
    std::vector<std::string> paths;
    for (const char* name : kHeaders) paths.push_back(std::string(kHeaderDir) + "/" + name);
    // The reader stays allocated after a failure; the recorded text is what makes each test stop
    // in SetUp().
    if (!headers_->read(paths)) readError_ = headers_->error();
  }
  static void TearDownTestSuite() {
    delete headers_;
    // Set back to null so that no later run of the suite can see the deleted reader.
    headers_ = nullptr;
  }
  void SetUp() override {
    if (!headers_)
      GTEST_SKIP() << "COM's published headers are not installed (" << kHeaderDir
                   << ": Debian packages mingw-w64-common and mingw-w64-x86-64-dev, listed in "
                      "scripts/install-deps.sh); the layer's values are not compared";
    ASSERT_EQ(readError_, "");
  }

  static CHeaderReader* headers_;
  static std::string readError_;
};
CHeaderReader* ComPublishedValuesTest::headers_ = nullptr;
std::string ComPublishedValuesTest::readError_;

// A missing name ends the test at once, while differing values are all reported.
TEST_F(ComPublishedValuesTest, ValuesAreThePublishedOnes) {
  for (const NamedValue& v : kValues) {
    SCOPED_TRACE(v.name);
    // E_FAIL shows why the width matters: the reader gives 2147500037 and the layer's constant
    // widens to -2147467259, yet both have the low word 0x80004005.
    const auto published = headers_->value(v.name);
    ASSERT_TRUE(published.has_value()) << "not found in the headers";
    // Compared as 32-bit words: the headers spell HRESULTs as unsigned hex, casts aside.
    EXPECT_EQ(static_cast<uint32_t>(*published), static_cast<uint32_t>(v.value));
  }
}

TEST_F(ComPublishedValuesTest, InterfaceIdsAreThePublishedOnes) {
  for (const NamedGuid& iid : kIids) {
    SCOPED_TRACE(iid.name);
    const auto published = headers_->guid(iid.name);
    ASSERT_TRUE(published.has_value()) << "no DEFINE_GUID row";
    EXPECT_EQ(guidText(iid.value), guidText(*published));
  }
  // The headers name IID_NULL as GUID_NULL, whose value no header spells out: all zeros.
  EXPECT_EQ(guidText(IID_NULL), "00000000-0000-0000-0000-000000000000");
}

// Every constant the layer's headers declare is one the tables above compare.
TEST_F(ComPublishedValuesTest, EveryDeclaredValueIsCompared) {
  // IID_NULL is declared in the layer's headers but stands in neither table, so it is added by
  // hand to keep the final count equal.
  std::set<std::string> compared{"IID_NULL"};
  for (const NamedValue& v : kValues) compared.insert(v.name);
  for (const NamedGuid& g : kIids) compared.insert(g.name);
  // Goes from this source file up to platform/com and down to its headers, so the source tree must
  // still be where it was when the test was built.
  const std::filesystem::path include =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "include/hq/com";
  // Declarations of other types, such as constexpr functions returning something else, are passed
  // over and not counted.
  const std::set<std::string> valueTypes{"HRESULT", "VARTYPE", "VARIANT_BOOL", "WORD",
                                         "DISPID",  "uint16_t", "IID"};
  size_t seen = 0;
  for (const char* file : {"com_types.h", "com_safearray.h", "com_variant.h"}) {
    std::ifstream in(include / file);
    ASSERT_TRUE(in) << (include / file);
    std::string type, name;
    for (std::string word; in >> word;) {
      // Relies on the form "constexpr TYPE NAME{...}", with the type as a single word straight
      // after constexpr.
      if (word != "constexpr" || !(in >> type >> name) || !valueTypes.count(type)) continue;
      // The initialiser may touch the name, so "VT_I4{3}" is cut to "VT_I4"; a word without a
      // brace stays whole.
      name = name.substr(0, name.find('{'));
      ++seen;
      EXPECT_TRUE(compared.count(name)) << name << " of " << file;
    }
  }
  // Covers the other direction: every compared name must also have been declared. It also fails if
  // the scan found nothing, when the checks in the loop would never have run.
  EXPECT_EQ(seen, compared.size());
}

// Sizes and offsets are both needed: padding at the end changes only the size, and two swapped
// members of equal width change only the offsets.
TEST_F(ComPublishedValuesTest, RecordsAreLaidOutAsPublished) {
  for (const StructRow& s : kStructs) {
    SCOPED_TRACE(s.tag);
    const auto layout = headers_->layout(s.tag);
    ASSERT_TRUE(layout.has_value()) << "struct not read from the headers";
    EXPECT_EQ(layout->size, s.size);
    size_t rows = 0;
    for (const FieldRow& f : kFields) {
      if (std::string(f.tag) != s.tag) continue;
      ++rows;
      SCOPED_TRACE(f.headerName);
      // The reader flattens unnamed nested structs and unions, so VARIANT's alternatives are found
      // by plain name with offsets from the start of the whole struct.
      const auto field = layout->fields.find(f.headerName);
      ASSERT_NE(field, layout->fields.end()) << "no such member";
      EXPECT_EQ(field->second.offset, f.offset);
      EXPECT_EQ(field->second.size, f.size);
    }
    if (s.everyMember) {
      // Fails when the header has a member that no row covers, which the loop above cannot notice
      // because it goes through our rows only.
      EXPECT_EQ(layout->directFields, rows);
    }
  }
}

// Callers reach a COM method by its position in the vtable, so the order of virtual declarations
// is part of the contract, not just the names.
TEST_F(ComPublishedValuesTest, InterfacesKeepThePublishedEntryOrder) {
  for (const InterfaceRow& itf : interfaces()) {
    SCOPED_TRACE(itf.name);
    const std::vector<std::string> published =
        headers_->vtableEntries(std::string(itf.name) + "Vtbl");
    ASSERT_FALSE(published.empty()) << "no vtable struct in the headers";
    // One place for each listed entry, filled by slot and not by the order of the table. If two
    // entries shared a slot, another would stay empty and the comparison would fail.
    std::vector<std::string> ours(itf.entries.size());
    for (const Entry& e : itf.entries) {
      // A slot past the end means the table lists fewer methods than the interface has; stopping
      // here also keeps the write below in range.
      ASSERT_LT(e.slot, ours.size()) << e.name;
      ours[e.slot] = e.name;
    }
    EXPECT_EQ(ours, published);
  }
}

}  // namespace
}  // namespace hq::com::test
