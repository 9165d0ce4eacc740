// The type-library registry and its objects: registration and its checks, LoadRegTypeLib's
// version rule, the library's and type information's lookups, and names to member ids.
#include <gtest/gtest.h>

#include <array>

#include "platform/com/tests/type_test_recorder.h"
#include "platform/com/type_invoke.h"

namespace hq::com::test {
namespace {

// Checks the registry from registration through lookup to the objects handed out, without invoking
// any member: noCall only gives the descriptions a thunk that is not null. Nothing here
// unregisters a library, so the registry is state the tests share. The recorder library may
// therefore be registered several times over, while tests that need a fresh entry use a libid of
// their own. Interface pointers come out counted, a library first and its type information from
// it, and the tests release what they obtained.
HRESULT noCall(IDispatch*, const ComInvokeArgs&) { return S_OK; }

// A pointer no call hands out, to see an output overwritten.
template <class T>
T* sentinel() {
  // The address is only compared or overwritten, never dereferenced.
  return reinterpret_cast<T*>(uintptr_t{64});
}

// The caller owns the one reference returned and must release it. The checks are EXPECT because
// gtest's ASSERT macros need a function returning void.
ITypeInfo* recorderInfo() {
  // The result is ignored, since another test may have registered the library already.
  comRegisterTypeLib(&kRecorderLibrary);
  ITypeLib* lib = nullptr;
  EXPECT_EQ(LoadRegTypeLib(kRecorderLibid, 1, 2, 0x0409, &lib), S_OK);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(kRecorderIid, &info), S_OK);
  lib->Release();
  return info;
}

TEST(TypeLibraryTest, RegisteringTwiceKeepsTheFirst) {
  // Same libid and version as the recorder library but another address, so the pointer comparison
  // below tells which of the two was kept.
  static const ComTypeLibDesc twin{kRecorderLibid, 1, 2, "Twin", {}};
  comRegisterTypeLib(&kRecorderLibrary);
  EXPECT_EQ(comRegisterTypeLib(&twin), S_FALSE);
  EXPECT_EQ(comRegisteredTypeLib(kRecorderLibid, 1, 2), &kRecorderLibrary);
  EXPECT_EQ(comRegisteredTypeLib(kRecorderLibid, 1, 3), nullptr);
  EXPECT_EQ(comRegisterTypeLib(nullptr), E_POINTER);
}

// Descriptions Invoke could not bind are refused whole, and nothing of them is registered.
TEST(TypeLibraryTest, RefusesDescriptionsInvokeCannotBind) {
  // The retval has to come last: comInvokeMember looks only at the last parameter when it works
  // out how many arguments a caller passes.
  static const ComParamDesc retvalFirst[] = {
      {"r", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}, {"x", VT_I4}};
  static const ComParamDesc noType[] = {{"x", VT_EMPTY}};
  static const ComParamDesc arrayOfObjects[] = {{"x", VT_ARRAY | VT_DISPATCH}};
  // Invoke tells inputs from outputs by the out flag alone. For a VARIANT reference it gives the
  // member empty storage, so an incoming value would be lost.
  static const ComParamDesc inAndOut[] = {{"x", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT}};
  // Fine for a method. It is refused below because it is declared on a property get.
  static const ComParamDesc input[] = {{"x", VT_I4}};
  // One parameter more than Invoke's fixed arrays hold: 17 against 16.
  static const auto many = [] {
    std::array<ComParamDesc, kComMaxParams + 1> params;
    for (ComParamDesc& p : params) p.vt = VT_I4;
    return params;
  }();
  // Each row has room for two members. A row that lists one leaves the second with an empty name,
  // by which the loop counts them.
  static const ComMemberDesc cases[][2] = {
      {{"A", 1, ComMemberKind::kMethod, retvalFirst, noCall}},
      {{"A", 1, ComMemberKind::kMethod, noType, noCall}},
      {{"A", 1, ComMemberKind::kMethod, arrayOfObjects, noCall}},
      {{"A", 1, ComMemberKind::kMethod, inAndOut, noCall}},
      {{"A", 1, ComMemberKind::kMethod, many, noCall}},
      {{"A", 1, ComMemberKind::kMethod, {}, nullptr}},
      {{"A", 1, ComMemberKind::kPropertyGet, input, noCall}},
      {{"A", 1, ComMemberKind::kMethod, {}, noCall}, {"B", 1, ComMemberKind::kMethod, {}, noCall}},
  };
  constexpr GUID libid = guidFromText("6A0F3E54-9C1B-4D7E-8B21-3F4C5D6E7A80");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Only the last row, where A and B share id 1, counts two. Elsewhere the filler is left out,
    // so it cannot be the cause of the refusal.
    size_t members = cases[i][1].name.empty() ? 1 : 2;
    const ComTypeInfoDesc types[] = {{"Bad", kRecorderIid, {cases[i], members}}};
    // A local will do because a refused description is not kept. The registry returns the very
    // pointer it was given, so an accepted one must outlive its use.
    const ComTypeLibDesc bad{libid, 1, 0, "Bad", types};
    EXPECT_EQ(comRegisterTypeLib(&bad), E_INVALIDARG);
    EXPECT_EQ(comRegisteredTypeLib(libid, 1, 0), nullptr);
  }
}

// A caller asking for major.minor gets the latest minor of that major at or above it.
TEST(TypeLibraryTest, LoadTakesTheLatestCompatibleMinor) {
  constexpr GUID libid = guidFromText("6A0F3E55-9C1B-4D7E-8B21-3F4C5D6E7A80");
  static const ComTypeLibDesc v10{libid, 1, 0, "V", {}};
  static const ComTypeLibDesc v13{libid, 1, 3, "V", {}};
  static const ComTypeLibDesc v20{libid, 2, 0, "V", {}};
  ASSERT_EQ(comRegisterTypeLib(&v13), S_OK);
  ASSERT_EQ(comRegisterTypeLib(&v10), S_OK);
  ASSERT_EQ(comRegisterTypeLib(&v20), S_OK);
  // 1.4 lies above the highest registered 1.x, which is 1.3, and 2.0 does not stand in for it,
  // because a major version has to match exactly. 3.0 has no library of its major at all.
  struct Case {
    WORD major, minor;
    HRESULT hr;
    const ComTypeLibDesc* found;
  } cases[] = {
      {1, 0, S_OK, &v13}, {1, 3, S_OK, &v13}, {1, 4, TYPE_E_LIBNOTREGISTERED, nullptr},
      {2, 0, S_OK, &v20}, {3, 0, TYPE_E_LIBNOTREGISTERED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
    // Starting from a non-null pointer shows that a failed load sets the output to null.
    ITypeLib* lib = sentinel<ITypeLib>();
    EXPECT_EQ(LoadRegTypeLib(libid, c.major, c.minor, 0x0809, &lib), c.hr);
    if (!c.found) {
      EXPECT_EQ(lib, nullptr);
      continue;
    }
    ComString name;
    // Index -1 asks for the library's own name instead of a type's.
    ASSERT_EQ(lib->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(name.view(), u"V");
    lib->Release();
  }
  EXPECT_EQ(LoadRegTypeLib(libid, 1, 0, 0, nullptr), E_POINTER);
}

TEST(TypeLibraryTest, LibraryFindsItsTypesAndTheyFindTheirLibrary) {
  comRegisterTypeLib(&kRecorderLibrary);
  ITypeLib* lib = nullptr;
  // Asking for 1.0 is met by the registered 1.2.
  ASSERT_EQ(LoadRegTypeLib(kRecorderLibid, 1, 0, 0, &lib), S_OK);
  EXPECT_EQ(lib->GetTypeInfoCount(), 1u);

  ITypeInfo* info = sentinel<ITypeInfo>();
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, &info), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(lib->GetTypeInfo(1, &info), TYPE_E_ELEMENTNOTFOUND);
  ASSERT_EQ(lib->GetTypeInfo(0, &info), S_OK);

  void* container = nullptr;
  // Starts at a value other than the expected 0, so the check shows it was written. The help
  // context below does the same with 9.
  UINT index = 7;
  ASSERT_EQ(info->GetContainingTypeLib(&container, &index), S_OK);
  EXPECT_EQ(container, lib);
  EXPECT_EQ(index, 0u);
  // GetContainingTypeLib added a reference of its own, apart from the one held in lib.
  static_cast<ITypeLib*>(container)->Release();

  ComString name;
  DWORD help = 9;
  ASSERT_EQ(info->GetDocumentation(-1, name.out(), nullptr, &help, nullptr), S_OK);
  EXPECT_EQ(name.view(), u"Recorder_1_0");
  EXPECT_EQ(help, 0u);
  ASSERT_EQ(info->GetDocumentation(kCountId, name.out(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.view(), u"Count");
  EXPECT_EQ(info->GetDocumentation(kComFirstDispid + 99, name.out(), nullptr, nullptr, nullptr),
            TYPE_E_ELEMENTNOTFOUND);
  // The library has one type, so 0 is its only valid type index.
  EXPECT_EQ(lib->GetDocumentation(1, name.out(), nullptr, nullptr, nullptr),
            TYPE_E_ELEMENTNOTFOUND);

  void* other = nullptr;
  EXPECT_EQ(info->QueryInterface(IID_ITypeLib, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  ASSERT_EQ(info->QueryInterface(IID_IUnknown, &other), S_OK);
  EXPECT_EQ(other, info);
  // Two releases, one for GetTypeInfo and one for the successful QueryInterface, which returned
  // the same object.
  info->Release();
  info->Release();
  lib->Release();
}

TEST(TypeLibraryTest, NamesFindMembersAndParametersInAnyCase) {
  ITypeInfo* info = recorderInfo();
  struct Case {
    // The member's name first, then parameter names in whatever order the caller likes: TIMES and
    // text give 1 and 0, their positions in Echo's parameter list.
    std::vector<const char16_t*> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  } cases[] = {
      {{u"Echo"}, S_OK, {kEchoId}},
      {{u"eCHO"}, S_OK, {kEchoId}},
      {{u"count"}, S_OK, {kCountId}},
      {{u"Echo", u"TIMES", u"text"}, S_OK, {kEchoId, 1, 0}},
      // The retval is no argument a caller passes, so it has no name to pass it by.
      {{u"Echo", u"echoed", u"times"}, DISP_E_UNKNOWNNAME, {kEchoId, DISPID_UNKNOWN, 1}},
      {{u"Ech"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"Echoo", u"text"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {{u"Éçho"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    std::vector<LPOLESTR> names;
    for (const char16_t* n : c.names) names.push_back(const_cast<LPOLESTR>(n));
    // The filler is no expected id, so an entry left unwritten would show. Ids are compared on
    // failure too, since names that were found keep theirs.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(info->GetIDsOfNames(names.data(), static_cast<UINT>(names.size()), ids.data()),
              c.hr);
    EXPECT_EQ(ids, c.ids);
  }
  DISPID id = 0;
  LPOLESTR echo = const_cast<LPOLESTR>(u"Echo");
  EXPECT_EQ(info->GetIDsOfNames(&echo, 0, &id), E_INVALIDARG);
  EXPECT_EQ(info->GetIDsOfNames(nullptr, 1, &id), E_INVALIDARG);
  info->Release();
}

}  // namespace
}  // namespace hq::com::test
