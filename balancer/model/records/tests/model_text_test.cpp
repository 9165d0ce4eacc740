// The model's text forms and the small operations on metadata items and machines.
#include <gtest/gtest.h>

#include "balancer/model/tests/construction_fixture.h"

namespace hq::testing {
namespace {

class ModelTextTest : public LbModelTest {};

TEST_F(ModelTextTest, NamesUpTo512UnitsAreMadeLongerOnesFailWithoutOverflow) {
  for (size_t length : {511u, 512u, 513u, 2000u}) {
    std::u16string id(length - 3, u'x');
    RuxString* name = nullptr;
    Status status = lbFormatRuxString(&processor, ctx, &name, u"%.*s_@%.*s", int(id.size()), id.data(), 1, u"m");
    if (length <= LB_NAME_MAX) {
      ASSERT_EQ(status, HQ_OK) << length;
      EXPECT_EQ(text(name), id + u"_@m");
      lbRuxStringFree(ctx, &name);
    } else {
      EXPECT_EQ(status, HQ_E_BUFFER_TOO_SMALL) << length;
      EXPECT_EQ(name, nullptr);
    }
  }
}

TEST_F(ModelTextTest, AliasesAreTerminatedCopiesAppendedInOrder) {
  LbMachine* machine = model().machine(u"peer-a");
  ASSERT_EQ(lbMachineAddAlias(&processor, machine, u"alpha.example", 5), HQ_OK);
  ASSERT_EQ(lbMachineAddAlias(&processor, machine, u"a2", 2), HQ_OK);
  ASSERT_EQ(machine->aliasCount, 2);
  EXPECT_EQ(std::u16string(machine->aliases[0].text), u"alpha");
  EXPECT_EQ(machine->aliases[1].length, 2u);
  pool.failAllocation(1);
  EXPECT_EQ(lbMachineAddAlias(&processor, machine, u"b", 1), HQ_E_NOMEM);
  EXPECT_EQ(machine->aliasCount, 2);
}

TEST_F(ModelTextTest, ItemsAreFoundByIdFirstFirstAndCopiedAsPoolTexts) {
  LbMetaObjects meta;
  LbMetaObject& object = meta.object(18, u"S1").text(LB_KEY_NAME, u"first").text(LB_KEY_NAME, u"second").empty(LB_KEY_SVID);
  const TypedOption* name = lbFindSubItem(object, LB_KEY_NAME);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(lbFindSubItem(object, LB_KEY_PORT), nullptr);
  LbText copy;
  ASSERT_EQ(lbDupItemText(&pool, name, &copy), HQ_OK);
  EXPECT_EQ(std::u16string(copy.text), u"first");
  lbPoolTextFree(&pool, &copy);
  ASSERT_EQ(lbDupItemText(&pool, lbFindSubItem(object, LB_KEY_SVID), &copy), HQ_OK);
  EXPECT_EQ(copy.length, 0u);
  lbPoolTextFree(&pool, &copy);
}

}  // namespace
}  // namespace hq::testing
