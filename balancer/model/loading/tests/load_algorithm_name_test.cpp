// The algorithm module a cluster names in metadata is loaded by that name, so it must be a plain
// module name of the module folder, whatever case the metadata wrote it in.
#include <gtest/gtest.h>

#include <string>

#include "balancer/model/loading/lb_loading.h"

namespace hq {
namespace {

TEST(LbAlgorithmName, OnlyPlainModuleNamesAreLoadedAndAreLowerCasedFirst) {
  struct Case {
    std::u16string name;
    bool plain;
    std::u16string lowered;
  } cases[] = {
      {u"HqPickRecent", true, u"hqpickrecent"},
      {u"hqpickoldest", true, u"hqpickoldest"},
      {u"HQPICKQUEUE", true, u"hqpickqueue"},
      {u"hq1", true, u"hq1"},
      {u"hq" + std::u16string(30, u'a'), true, u"hq" + std::u16string(30, u'a')},
      {u"hq" + std::u16string(31, u'a'), false, u"hq" + std::u16string(31, u'a')},
      {u"hq", false, u"hq"},
      {u"../x", false, u"../x"},
      {u"hq../../tmp/x", false, u"hq../../tmp/x"},
      {u"/usr/lib/hqpickrecent", false, u"/usr/lib/hqpickrecent"},
      {u"hqpick-recent", false, u"hqpick-recent"},
      {u"hqpickrecent.so", false, u"hqpickrecent.so"},
      {u"pickrecent", false, u"pickrecent"},
      {std::u16string(u"hq\0x", 4), false, std::u16string(u"hq\0x", 4)},
  };
  for (Case& c : cases) {
    std::u16string name = c.name;
    EXPECT_EQ(lbAlgorithmNameLower(name.data(), name.size()), c.plain)
        << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(name, c.lowered);
  }
}

}  // namespace
}  // namespace hq
