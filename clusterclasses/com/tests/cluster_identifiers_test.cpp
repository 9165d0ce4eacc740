// Every identifier of the two cluster classes, as the classes, their descriptions and their COM
// type library carry it, against the text it is published under: each turns into that text with
// the runtime's GUID text functions and back into itself. A byte out of place in any of the tables
// (GUID field order, a mistyped digit) fails here by name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clsr_com_interfaces.h"
#include "clss_com_interfaces.h"
#include "clusterclasses/com/cluster_com_tables.h"
#include "hq/cluster_admin.h"
#include "hq/cluster_class_desc.h"
#include "hq/com/com_strings.h"
#include "hq/com/com_type_library.h"
#include "runtime/guid/guid_text.h"

namespace hq {
namespace {

struct Identifier {
  const char* name;
  const char16_t* text;
  RuxUuid id;
};

Guid guidOf(const RuxUuid& id) {
  Guid guid;
  std::memcpy(&guid, id.bytes, sizeof guid);
  return guid;
}

RuxUuid uuidOf(const com::GUID& guid) {
  RuxUuid id;
  std::memcpy(id.bytes, &guid, sizeof id.bytes);
  return id;
}

std::vector<Identifier> identifiers() {
  namespace ids = clusteradmin;
  const RuxClassDesc& server = kClusterServerClass;
  const RuxClassDesc& session = kClusterSessionClass;
  return {
      {"ClusterServer class", u"7052E1C6-02D8-438F-BA71-674720BEA31C", ids::kClusterServerClass},
      {"ClusterServer class (description)", u"7052E1C6-02D8-438F-BA71-674720BEA31C",
       server.clsid},
      {"ClusterSession class", u"60EB957A-4ADB-4BB0-89B6-2FECF6227A6C", ids::kClusterSessionClass},
      {"ClusterSession class (description)", u"60EB957A-4ADB-4BB0-89B6-2FECF6227A6C",
       session.clsid},
      {"ClusterServer", u"573F79F7-D2D2-4DA7-B9CB-BDAACF317236", ids::kClusterServer},
      {"ClusterServer (row 0)", u"573F79F7-D2D2-4DA7-B9CB-BDAACF317236",
       server.interfaces[0].iid},
      {"ServerAdministration", u"02F3F6A4-DCF5-4463-9A52-763876E98D4B", ids::kServerAdministration},
      {"ServerAdministration (row 1)", u"02F3F6A4-DCF5-4463-9A52-763876E98D4B",
       server.interfaces[1].iid},
      {"ServerInformation", u"C417A083-3C57-48CB-A506-778C2BBF33EE", ids::kServerInformation},
      {"ServerInformation (row 2)", u"C417A083-3C57-48CB-A506-778C2BBF33EE",
       server.interfaces[2].iid},
      {"ClusterSession", u"26BBED90-0246-45DD-8F01-1D3918D74019", ids::kClusterSession},
      {"ClusterSession (row 0)", u"26BBED90-0246-45DD-8F01-1D3918D74019",
       session.interfaces[0].iid},
      {"SessionAdministration", u"FE0F1D1F-19F4-420F-97B2-0A6CF3297C99",
       ids::kSessionAdministration},
      {"SessionAdministration (row 1)", u"FE0F1D1F-19F4-420F-97B2-0A6CF3297C99",
       session.interfaces[1].iid},
      {"ISupportErrorInfo", u"DF0B3D60-548F-101B-8E65-08002B2BD119",
       uuidOf(com::IID_ISupportErrorInfo)},
      {"Rux type library", u"99500170-27A7-11D5-8840-00C04F48BC53", ids::kRuxTypeLibrary},
      {"COM type library", u"DEF79723-2526-11D5-883F-00C04F48BC53", ids::kComTypeLibrary},
      {"COM type library (registered)", u"DEF79723-2526-11D5-883F-00C04F48BC53",
       uuidOf(clustercom::kClusterComTypeLib.libid)},
      {"COM type library (ClusterServer wrappers)", u"DEF79723-2526-11D5-883F-00C04F48BC53",
       uuidOf(clustercom::kClsrComLibrary.libid)},
      {"COM type library (ClusterSession wrappers)", u"DEF79723-2526-11D5-883F-00C04F48BC53",
       uuidOf(clustercom::kClssComLibrary.libid)},
  };
}

TEST(ClusterIdentifiers, EachIsItsPublishedTextAndBack) {
  for (const Identifier& each : identifiers()) {
    SCOPED_TRACE(each.name);
    std::vector<char16_t> text(kGuidTextLength);  // exactly 36 units: the sanitizer sees overruns
    Guid guid = guidOf(each.id);
    ASSERT_EQ(hqGuidToText16(&guid, text.data()), HQ_OK);
    EXPECT_EQ(std::u16string(text.begin(), text.end()), each.text);

    std::u16string published = each.text;
    std::vector<char16_t> exact(published.begin(), published.end());
    Guid back{};
    ASSERT_EQ(hqGuidFromText16(exact.data(), &back), HQ_OK);
    EXPECT_TRUE(back == guid);
  }
}

// The COM type library: version 1.4 of both classes' wrappers, one type per dual interface, each
// found by its interface identifier and named <interface>_1_0.
TEST(ClusterIdentifiers, TheComTypeLibraryDescribesEveryDualOfBothClasses) {
  com::HRESULT first = clusterComRegisterTypeLib();
  EXPECT_TRUE(first == com::S_OK || first == com::S_FALSE);
  EXPECT_EQ(clusterComRegisterTypeLib(), com::S_FALSE);  // the other module's load finds it
  for (const ComLibraryRef* ref : {&clustercom::kClsrComLibrary, &clustercom::kClssComLibrary}) {
    EXPECT_EQ(ref->major, 1);
    EXPECT_EQ(ref->minor, 4);
  }
  const com::ComTypeLibDesc* library = com::comRegisteredTypeLib(
      com::guidOf(clusteradmin::kComTypeLibrary), 1, 4);
  // Whichever copy registered first (this program's, or a loaded module's): the same content.
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->name, "ZelRuxCommon");
  EXPECT_EQ(library->types.size(), clustercom::kClusterComTypeLib.types.size());

  com::ITypeLib* loaded = nullptr;
  ASSERT_EQ(com::LoadRegTypeLib(library->libid, 1, 4, 0x0409, &loaded), com::S_OK);
  const struct {
    const RuxClassDesc* cls;
    size_t row;
    const char16_t* name;
  } duals[] = {
      {&kClusterServerClass, 0, u"ClusterServer_1_0"},
      {&kClusterServerClass, 1, u"ServerAdministration_1_0"},
      {&kClusterServerClass, 2, u"ServerInformation_1_0"},
      {&kClusterSessionClass, 0, u"ClusterSession_1_0"},
      {&kClusterSessionClass, 1, u"SessionAdministration_1_0"},
  };
  EXPECT_EQ(loaded->GetTypeInfoCount(), std::size(duals));
  for (const auto& dual : duals) {
    SCOPED_TRACE(dual.row);
    com::ITypeInfo* info = nullptr;
    ASSERT_EQ(loaded->GetTypeInfoOfGuid(com::guidOf(dual.cls->interfaces[dual.row].iid), &info),
              com::S_OK);
    com::ComString name;
    ASSERT_EQ(info->GetDocumentation(-1, name.out(), nullptr, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(name.view(), dual.name);
    info->Release();
  }
  loaded->Release();
}

}  // namespace
}  // namespace hq
