// "ConnUUIDMap": entries name their instance by a copy of its id, only an instance's own entry is
// removed for it, and a value outlives its removal while a reader holds it.
#include <gtest/gtest.h>

#include "balancer/algsupport/tests/connection_fixture.h"
#include "balancer/model/records/lb_construction.h"

namespace hq::testing {
namespace {

class UuidMapTest : public ConnectionTest {
 protected:
  // Entries are filed under the UUID the instance carries, so it must be set before any insert.
  void SetUp() override {
    ConnectionTest::SetUp();
    std::memcpy(instance->uuid, kProcessUuid, 16);
  }
  // The find holds the value, and the hold is given back once the instance is known. For a UUID
  // without an entry the node is null, and the result is null too.
  LbConnInst* lookUp() {
    MapNode* node = lbUuidMapFind(&processor, kProcessUuid);
    LbConnInst* found = lbUuidMapInstance(&processor, server, node);
    lbUuidMapUnhold(&processor, node);
    return found;
  }
};

TEST_F(UuidMapTest, AnEntryFindsItsInstanceAndItsRemovalFreesTheValue) {
  size_t before = pool.live();
  ASSERT_EQ(lbUuidMapInsert(&processor, instance), HQ_OK);
  EXPECT_EQ(lookUp(), instance);
  // A second entry for the same UUID is refused with the same status as a lack of memory. The pool
  // count below shows that the refused insert leaves no value behind.
  EXPECT_EQ(lbUuidMapInsert(&processor, instance), HQ_E_NOMEM);
  lbUuidMapRemove(&processor, kProcessUuid);
  EXPECT_EQ(lookUp(), nullptr);
  EXPECT_EQ(pool.live(), before);
  lbUuidMapRemove(&processor, kProcessUuid);  // nothing there: nothing happens
}

TEST_F(UuidMapTest, AHeldValueKeepsItsIdAfterTheInstanceIdChangesAndAfterItsRemoval) {
  ASSERT_EQ(lbUuidMapInsert(&processor, instance), HQ_OK);
  MapNode* node = lbUuidMapFind(&processor, kProcessUuid);
  ASSERT_NE(node, nullptr);
  RuxString* old = instance->id;
  instance->id = model().string(u"EP1_!HT1_@renamed");
  // The old id is freed while the entry is in use, so a value that merely pointed to it would now
  // dangle.
  ctx->ctxOps->freeString(ctx, 1, old);
  lbUuidMapRemove(&processor, kProcessUuid);
  const auto* value = static_cast<const LbUuidMapValue*>(node->value);
  EXPECT_EQ(textOf(value->instanceId), u"EP1_!HT1_@h1");
  // The value was already removed from the map, so this hold is what kept it readable until here.
  lbUuidMapUnhold(&processor, node);
}

TEST_F(UuidMapTest, OnlyTheInstanceWhoseEntryItIsRemovesIt) {
  withProcessList(instance);
  LbConnInst* process = nullptr;
  ASSERT_EQ(lbalgAddProcInst(&processor, instance, kProcessUuid, &process), HQ_OK);
  ASSERT_EQ(lbUuidMapInsert(&processor, instance), HQ_OK);
  ASSERT_EQ(lbUuidMapRepoint(&processor, kProcessUuid, process), HQ_OK);
  EXPECT_EQ(lookUp(), process);
  // Both instances carry the same UUID, so the key alone cannot tell whose entry it is. The entry
  // now names the process instance, and the parent's removal must leave it.
  lbUuidMapRemoveOwn(&processor, instance);
  EXPECT_EQ(lookUp(), process);
  lbUuidMapRemoveOwn(&processor, process);
  EXPECT_EQ(lookUp(), nullptr);
}

// The failed allocation must leave no half-made entry that a lookup could find.
TEST_F(UuidMapTest, WithoutRoomNothingIsEntered) {
  pool.failAllocation(1);
  EXPECT_EQ(lbUuidMapInsert(&processor, instance), HQ_E_NOMEM);
  EXPECT_EQ(lookUp(), nullptr);
}

}  // namespace
}  // namespace hq::testing
