// The model's singly linked lists and the per-machine records of the algorithms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "algorithms/frame/lb_algorithm.h"
#include "balancer/algsupport/data/lb_alias_data.h"
#include "balancer/algsupport/data/lb_lists.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {
namespace {

using ListsTest = LbModelTest;

// Flattens a list into a vector, so one comparison checks the values, their order and their
// number.
std::vector<void*> valuesOf(const LbListNode* node) {
  std::vector<void*> out;
  for (; node; node = node->next) out.push_back(node->value);
  return out;
}

// Uses the overload without a last pointer, which has to walk from first on each append.
TEST_F(ListsTest, AppendingToAnEmptyListSetsItsFirstNodeAndLaterOnesGoLast) {
  size_t before = pool.live();
  int a = 0, b = 0, c = 0;
  LbListNode* first = nullptr;
  ASSERT_EQ(lbalgListAppend(&processor, &a, &first), HQ_OK);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(lbalgListAppend(&processor, &b, &first), HQ_OK);
  ASSERT_EQ(lbalgListAppend(&processor, &c, &first), HQ_OK);
  EXPECT_EQ(valuesOf(first), (std::vector<void*>{&a, &b, &c}));

  // Makes the next pool allocation fail, which is the node of the append below.
  pool.failAllocation(1);
  EXPECT_EQ(lbalgListAppend(&processor, &a, &first), HQ_E_NOMEM);
  EXPECT_EQ(valuesOf(first).size(), 3u);

  lbalgListFree(&processor, first->next);  // frees the rest from the given node on
  // The nodes after the first are gone, so the link is cut; otherwise the next call would follow
  // it into freed memory.
  first->next = nullptr;
  lbalgListFree(&processor, first);
  EXPECT_EQ(pool.live(), before);
}

// A list that keeps its last node appends after it in order; a removal of any node keeps *last
// the list's last, so appends after it still go at the end; a value the list does not hold
// changes nothing.
TEST_F(ListsTest, AListKeepingItsLastNodeAppendsAtItsEndAfterAnyRemoval) {
  size_t before = pool.live();
  int values[4] = {};
  int* const a = &values[0];
  int* const b = &values[1];
  int* const c = &values[2];
  int* const d = &values[3];
  int stranger = 0;
  struct Case {
    std::vector<void*> removed;
    std::vector<void*> left;  // after d was appended
  };
  // The rows remove the head, the middle, the tail, everything and nothing. In the fourth, last
  // moves from c to b to a and then to null, so appending d must set first again.
  const Case cases[] = {
      {{a}, {b, c, d}},       {{b}, {a, c, d}}, {{c}, {a, b, d}},
      {{c, b, a}, {d}},       {{&stranger}, {a, b, c, d}},
  };
  for (const Case& row : cases) {
    LbListNode* first = nullptr;
    LbListNode* last = nullptr;
    for (int* value : {a, b, c}) ASSERT_EQ(lbalgListAppend(&processor, value, &first, &last), HQ_OK);
    for (void* value : row.removed) lbalgListRemove(&processor, value, &first, &last);
    // This append is the real probe: a last pointer left on a removed node would link d to freed
    // memory and lose it from the list.
    ASSERT_EQ(lbalgListAppend(&processor, d, &first, &last), HQ_OK);
    EXPECT_EQ(valuesOf(first), row.left);
    EXPECT_EQ(last->value, d);
    EXPECT_EQ(last->next, nullptr);
    lbalgListFree(&processor, first);
  }

  LbListNode* first = nullptr;
  LbListNode* last = nullptr;
  ASSERT_EQ(lbalgListAppend(&processor, a, &first, &last), HQ_OK);
  pool.failAllocation(1);
  EXPECT_EQ(lbalgListAppend(&processor, b, &first, &last), HQ_E_NOMEM);
  // The failed append changed neither pointer, so both still refer to the node of a.
  EXPECT_EQ(first, last);
  // Removing the sole node must reset both ends, or a later append would write through a stale
  // last.
  lbalgListRemove(&processor, a, &first, &last);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(pool.live(), before);
}

// A block's list holds as many values as it was made for, in order; one more is refused and
// leaves the list as it was; cleared, the block makes a new list; its one allocation goes with it.
TEST_F(ListsTest, ABlocksListHoldsWhatItWasMadeForAndNoMore) {
  size_t before = pool.live();
  int a = 0, b = 0, c = 0;
  {
    // The inner scope ends the block's life before the pool count is compared again below.
    LbListBlock block(&processor, 2);
    ASSERT_EQ(block.status(), HQ_OK);
    EXPECT_EQ(block.first(), nullptr);
    ASSERT_EQ(block.append(&a), HQ_OK);
    ASSERT_EQ(block.append(&b), HQ_OK);
    EXPECT_EQ(block.append(&c), HQ_E_NOMEM);
    EXPECT_EQ(valuesOf(block.first()), (std::vector<void*>{&a, &b}));
    block.clear();
    EXPECT_EQ(block.first(), nullptr);
    // The slot that held a is written again, with its next pointer reset, so the old link to b
    // does not show up in the new list.
    ASSERT_EQ(block.append(&c), HQ_OK);
    EXPECT_EQ(valuesOf(block.first()), (std::vector<void*>{&c}));
    // Three successful appends and a clear have used just the one allocation made by the
    // constructor.
    EXPECT_EQ(pool.live(), before + 1);
  }
  EXPECT_EQ(pool.live(), before);

  // A capacity of zero allocates nothing and is not an error; the append is refused because no
  // slot is left, 0 of 0 being used.
  LbListBlock empty(&processor, 0);
  EXPECT_EQ(empty.status(), HQ_OK);
  EXPECT_EQ(empty.append(&a), HQ_E_NOMEM);
  EXPECT_EQ(empty.first(), nullptr);

  // Must precede the constructor, since that is where the block takes its memory. The status is
  // the way to learn of the failure.
  pool.failAllocation(1);
  LbListBlock refused(&processor, 3);
  EXPECT_EQ(refused.status(), HQ_E_NOMEM);
  EXPECT_EQ(refused.append(&a), HQ_E_NOMEM);
  // Both blocks are still in scope, so this shows that neither holds any memory.
  EXPECT_EQ(pool.live(), before);
}

TEST_F(ListsTest, AListContainsAnInstanceWhoseIdDiffersOnlyInCase) {
  LbCluster* cluster = model().cluster(u"LS1");
  LbMachine* machine = model().machine(u"h1");
  LbHost* host = model().host(u"HT1", u"Hatcher 1", machine, 8561);
  LbServer* server = model().server(cluster, u"S1", host);
  LbPeer* peer = model().peer(cluster, machine, host);
  LbConnInst* one = model().instance(model().endpoint(server, u"EP1", LB_ENDPOINT_BRIDGE, 8591), peer);
  LbConnInst* two = model().instance(model().endpoint(server, u"EP2", LB_ENDPOINT_MULTIBRIDGE, 8592), peer);
  // A bare instance on the stack is enough, because the lookup reads nothing of it but the id.
  LbConnInst probe{};
  probe.id = model().string(u"ep1_!ht1_@H1");
  LbListNode* first = nullptr;
  // A null first node is an empty list and gives 0.
  EXPECT_EQ(lbalgListContainsName(&probe, first), 0);
  // The instance that does not match goes in first, so the later hit is found in the second node
  // and the walk has to continue past a mismatch.
  ASSERT_EQ(lbalgListAppend(&processor, two, &first), HQ_OK);
  EXPECT_EQ(lbalgListContainsName(&probe, first), 0);
  ASSERT_EQ(lbalgListAppend(&processor, one, &first), HQ_OK);
  EXPECT_EQ(lbalgListContainsName(&probe, first), 1);
  lbalgListFree(&processor, first);
  // The probe's id was made by hand and is in no list, so the test frees it itself.
  ctx->ctxOps->freeString(ctx, 1, probe.id);
}

// An algorithm that keeps per-machine records; each record counts its destroy.
class AliasAlgorithm final : public LbAlgorithm {
 public:
  AliasAlgorithm(LbProcessor* owner, const char* tagText, uint32_t withFlags) {
    processor = owner;
    flags = withFlags;
    // Copies exactly four characters without a terminator, so shorter tags are padded with a
    // blank, as in "AFY ".
    std::memcpy(algorithmTag, tagText, 4);
  }
  Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return HQ_OK; }
  void destroy() override {}
  // Counts each call, even one that yields no record, so a test can tell whether the algorithm was
  // asked at all.
  LbAliasData* allocAliasData(LbMachine*) override {
    ++allocations;
    auto* record = lbPoolNew<LbAliasData>(processor->pool);
    // The lambda captures nothing and can still count, because destroyed is static.
    if (record) record->destroy = [](LbAliasData* self) {
      ++destroyed;
      // Finds the pool through the record's algorithm, which lbalgAddHostAliasRecord fills in
      // before any path that destroys the record. The algorithm must therefore outlive its
      // records.
      self->algorithm->processor->pool->hqPoolFree(self);
    };
    return record;
  }
  int allocations = 0;
  // Shared by all instances and kept between tests, so a test that checks it sets it to zero
  // first.
  static inline int destroyed = 0;
};

TEST_F(ListsTest, AlgorithmsOfOneTagShareOneRecordPerMachine) {
  LbMachine* machine = model().machine(u"h1");
  // Two separate objects with one tag: the second add finds the record made for grid1 and
  // allocates nothing. The plain algorithm lacks the flag and is passed over.
  AliasAlgorithm grid1(&processor, "GRID", LBALG_ALIAS_DATA);
  AliasAlgorithm grid2(&processor, "GRID", LBALG_ALIAS_DATA);
  AliasAlgorithm affine(&processor, "AFY ", LBALG_ALIAS_DATA);
  AliasAlgorithm plain(&processor, "MRU ", 0);
  for (LbAlgorithm* algorithm : {static_cast<LbAlgorithm*>(&grid1), static_cast<LbAlgorithm*>(&grid2),
                                 static_cast<LbAlgorithm*>(&affine), static_cast<LbAlgorithm*>(&plain)})
    ASSERT_EQ(lbalgAddHostAliasRecord(machine, algorithm), HQ_OK);
  EXPECT_EQ(machine->aliasDataCount, 2u);
  // The sum is tested because just one of the two may have been asked for a record.
  EXPECT_EQ(grid1.allocations + grid2.allocations, 1);
  EXPECT_EQ(plain.allocations, 0);
  // Records stand in the order they were added, so GRID has slot 0 and AFY slot 1.
  EXPECT_EQ(lbalgFindAliasData(machine, &grid2), machine->aliasData[0]);
  EXPECT_EQ(lbalgFindAliasData(machine, &affine), machine->aliasData[1]);
  EXPECT_EQ(lbalgFindAliasData(machine, &plain), nullptr);
  // Done while the algorithms are still in scope, since each destroy goes through its record's
  // algorithm. The array is a separate allocation and is freed after its records.
  for (uint64_t i = 0; i < machine->aliasDataCount; ++i) machine->aliasData[i]->destroy(machine->aliasData[i]);
  pool.hqPoolFree(machine->aliasData);
  machine->aliasData = nullptr;
  machine->aliasDataCount = 0;
}

TEST_F(ListsTest, ARecordWithoutRoomOnItsMachineIsDestroyed) {
  LbMachine* machine = model().machine(u"h1");
  AliasAlgorithm grid(&processor, "GRID", LBALG_ALIAS_DATA);
  AliasAlgorithm::destroyed = 0;
  pool.failAllocation(2);  // the record is made, the room for it is not
  EXPECT_EQ(lbalgAddHostAliasRecord(machine, &grid), HQ_E_NOMEM);
  EXPECT_EQ(AliasAlgorithm::destroyed, 1);
  // The count did not move, so the second attempt below finds no record and really tries to
  // allocate again.
  EXPECT_EQ(machine->aliasDataCount, 0u);
  pool.failAllocation(1);
  EXPECT_EQ(lbalgAddHostAliasRecord(machine, &grid), HQ_E_NOMEM);  // no record at all
}

}  // namespace
}  // namespace hq::testing
