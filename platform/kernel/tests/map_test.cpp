/*
 * Exercises the kernel's map from byte keys to pointer values, whose entries callers can hold. The
 * fixture's destroy callback appends the value of each finished entry to destroyed_, so a test can
 * see when and how often the map finished one. A removed entry leaves lookup and count() at once,
 * but it is destroyed only when its last hold has ended. A take-out gives the value to the caller
 * instead and skips the callback.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hq/text.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace hq::test {
namespace {

class MapTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    map_ = kernel_->hqMapCreate(nullptr, kernel_->statusSink(), "test map");
    // The lambda captures nothing, so the vector travels as the context pointer and is cast back
    // inside.
    map_->hqMapSetEntryDestroy(
        [](void* context, MapNode* node) {
          static_cast<std::vector<void*>*>(context)->push_back(node->value);
        },
        &destroyed_);
  }
  // The map is released while the kernel still exists, and the callback can still write to
  // destroyed_. A test that released the map itself sets map_ to null, which keeps it from being
  // released a second time.
  void TearDown() override {
    if (map_) map_->release();
    KernelTest::TearDown();
  }

  // Text keys are their UTF-16 bytes.
  MapNode* insert(const char16_t* key, void* value, uint32_t flags = 0) {
    // Preset to a value other than the two expected ones, so a call that leaves the status unset
    // is noticed. Null is taken to mean a key that is already present, the one failure this helper
    // allows.
    Status status = 1;
    MapNode* node = map_->hqMapInsert(flags, 0, value, nullptr, key, textLength(key) * 2, &status);
    EXPECT_EQ(status, node ? HQ_OK : HQ_E_MAP_KEY_EXISTS);
    return node;
  }
  MapNode* find(const char16_t* key, uint32_t flags = 0) {
    // The length is in bytes and leaves out the terminator: "Alpha" is 5 units, so 10 bytes.
    return map_->hqMapFind(flags, key, textLength(key) * 2);
  }

  HostMap* map_ = nullptr;
  std::vector<void*> destroyed_;
  int a_ = 1, b_ = 2, c_ = 3;
};

TEST_F(MapTest, InsertFindAndExactKeys) {
  MapNode* node = insert(u"Alpha", &a_);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(find(u"Alpha"), node);
  EXPECT_EQ(find(u"alpha"), nullptr);
  // The beginning of a key is no match: "Alph" is 8 bytes against the 10 of "Alpha".
  EXPECT_EQ(find(u"Alph"), nullptr);
  EXPECT_EQ(insert(u"Alpha", &b_), nullptr);
  MapNode* second = insert(u"Beta", &b_);
  EXPECT_NE(second->number, node->number);
  EXPECT_EQ(map_->count(), 2u);
}

TEST_F(MapTest, BinaryKeysWithNulBytes) {
  // The keys differ only in their last byte, 9 against 8, behind a run of zero bytes. A comparison
  // that stopped at the first zero would take them for one key and refuse the second insert.
  const unsigned char uuid1[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  const unsigned char uuid2[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8};
  Status status;
  auto key = [](const unsigned char* bytes) { return reinterpret_cast<const char16_t*>(bytes); };
  ASSERT_NE(map_->hqMapInsert(0, 0, &a_, nullptr, key(uuid1), 16, &status), nullptr);
  ASSERT_NE(map_->hqMapInsert(0, 0, &b_, nullptr, key(uuid2), 16, &status), nullptr);
  EXPECT_EQ(map_->hqMapFind(0, key(uuid2), 16)->value, &b_);
}

TEST_F(MapTest, HeldEntrySurvivesRemovalUntilUnheld) {
  insert(u"k", &a_);
  MapNode* held = find(u"k", HQ_MAP_HOLD);
  ASSERT_EQ(map_->hqMapRemove(0, held), HQ_OK);
  EXPECT_EQ(find(u"k"), nullptr);
  EXPECT_EQ(map_->count(), 0u);
  EXPECT_TRUE(destroyed_.empty());
  EXPECT_EQ(held->value, &a_);  // still readable
  // A second removal finds the entry already out of the map. Without HQ_MAP_REMOVE_UNHOLD it
  // leaves the hold alone, so the one unhold below is still due.
  EXPECT_EQ(map_->hqMapRemove(0, held), HQ_E_VALUE_NOT_FOUND);
  map_->hqMapUnhold(held);
  EXPECT_EQ(destroyed_, std::vector<void*>{&a_});
}

TEST_F(MapTest, RemoveWithUnholdEndsTheCallersHold) {
  // The insert returns the entry already held. The removal ends that hold in the same call, so no
  // separate unhold may follow.
  MapNode* held = insert(u"k", &a_, HQ_MAP_HOLD_EX);
  ASSERT_EQ(map_->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, held), HQ_OK);
  EXPECT_EQ(destroyed_, std::vector<void*>{&a_});
}

TEST_F(MapTest, TakeOutHandsTheValueOverWithoutDestroy) {
  MapNode* node = insert(u"k", &a_);
  EXPECT_EQ(map_->hqMapTakeOut(node), &a_);
  EXPECT_EQ(map_->count(), 0u);
  EXPECT_TRUE(destroyed_.empty());
}

TEST_F(MapTest, ClearAndReleaseDestroyEachEntryOnce) {
  insert(u"a", &a_);
  MapNode* held = insert(u"b", &b_, HQ_MAP_HOLD);
  insert(u"c", &c_);
  // "a" and "c" are destroyed at once, while "b" leaves the map but waits for its hold to end and
  // is the third. "d" goes in afterwards and becomes the fourth when the map is released.
  map_->hqMapClear();
  EXPECT_EQ(destroyed_.size(), 2u);
  EXPECT_EQ(map_->count(), 0u);
  map_->hqMapUnhold(held);
  EXPECT_EQ(destroyed_.size(), 3u);
  insert(u"d", &a_);
  map_->release();
  map_ = nullptr;
  EXPECT_EQ(destroyed_.size(), 4u);
}

TEST_F(MapTest, WalkVisitsEveryEntryAndSurvivesRemovingTheCurrentOne) {
  insert(u"c", &c_);
  insert(u"a", &a_);
  insert(u"b", &b_);
  std::vector<void*> seen;
  for (MapNode* node = map_->hqMapFirst(nullptr); node;) {
    // The next entry is fetched first, because removing an entry that nobody holds finishes it and
    // it cannot serve as the starting point afterwards.
    MapNode* next = map_->hqMapFirst(node);
    seen.push_back(node->value);
    map_->hqMapRemove(0, node);
    node = next;
  }
  // Inserted as c, a, b but visited as a, b, c: the walk follows the keys and not the order of
  // insertion.
  EXPECT_EQ(seen, (std::vector<void*>{&a_, &b_, &c_}));
  EXPECT_EQ(destroyed_.size(), 3u);
}

TEST_F(MapTest, FindByValueMatchesKindAndValue) {
  Status status;
  map_->hqMapInsert(0, 1, &a_, nullptr, u"x", 2, &status);
  // The entry was inserted with kind 1, so a search for the same value under kind 0 must miss it.
  EXPECT_EQ(map_->hqMapFindValue(0, 0, &a_), nullptr);
  MapNode* node = map_->hqMapFindValue(HQ_MAP_HOLD, 1, &a_);
  ASSERT_NE(node, nullptr);
  map_->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  EXPECT_EQ(destroyed_.size(), 1u);
}

TEST_F(MapTest, FindByNumberAndOnlyWhenNobodyHoldsIt) {
  MapNode* node = insert(u"k", &a_);
  // With HQ_MAP_BY_NUMBER the pointer argument carries the entry's number itself; it is not an
  // address to read from.
  const void* number = reinterpret_cast<const void*>(uintptr_t{node->number});
  MapNode* held = map_->hqMapFindValue(HQ_MAP_HOLD_EX | HQ_MAP_BY_NUMBER, 0, number);
  ASSERT_EQ(held, node);
  // The hold taken by number is still open, so the conditional find gives null. The same call
  // succeeds once that hold has ended.
  EXPECT_EQ(map_->hqMapFind(HQ_MAP_HOLD_EX | HQ_MAP_IF_UNHELD, u"k", 2), nullptr);
  map_->hqMapUnhold(held);
  MapNode* free = map_->hqMapFind(HQ_MAP_HOLD_EX | HQ_MAP_IF_UNHELD, u"k", 2);
  ASSERT_EQ(free, node);
  ASSERT_EQ(map_->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, free), HQ_OK);
  EXPECT_EQ(map_->hqMapFindValue(HQ_MAP_BY_NUMBER, 0, number), nullptr);
  EXPECT_EQ(destroyed_, std::vector<void*>{&a_});
}

// A remove that finds the entry gone still ends the caller's hold, so the entry is finished.
TEST_F(MapTest, RemoveWithUnholdOfAnEntryRemovedMeanwhileEndsTheHold) {
  insert(u"k", &a_);
  MapNode* mine = find(u"k", HQ_MAP_HOLD);
  // Both finds give the same entry, which now has two holds. The first removal ends one of them,
  // so the entry must not be destroyed yet.
  MapNode* theirs = find(u"k", HQ_MAP_HOLD);
  ASSERT_EQ(map_->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, theirs), HQ_OK);
  EXPECT_TRUE(destroyed_.empty());
  EXPECT_EQ(map_->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, mine), HQ_E_VALUE_NOT_FOUND);
  EXPECT_EQ(destroyed_, std::vector<void*>{&a_});
}

// Take-out waits for the other holders: the value is the caller's alone once the remove returns,
// and it is never destroyed by the map.
TEST_F(MapTest, TakeOutWaitsUntilOtherHoldersLetGo) {
  insert(u"k", &a_);
  MapNode* other = find(u"k", HQ_MAP_HOLD);
  MapNode* mine = find(u"k", HQ_MAP_HOLD);
  std::atomic<bool> returned{false};
  std::thread taker([&] {
    EXPECT_EQ(map_->hqMapRemove(HQ_MAP_TAKE_OUT | HQ_MAP_REMOVE_UNHOLD, mine), HQ_OK);
    returned = true;
  });
  while (map_->count() != 0) std::this_thread::yield();
  // The count falls to 0 when the entry leaves the map, which happens before the taker's call
  // returns. The other hold is still open at this point, so the taker must still be waiting.
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(other->value, &a_);  // the holder still reads it
  map_->hqMapUnhold(other);
  taker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(destroyed_.empty());
}

// A held walk: each entry is held before the previous one is let go, so an entry removed by
// another thread meanwhile stays readable until the walk leaves it, and the walk goes on after it.
TEST_F(MapTest, HeldWalkKeepsTheCurrentEntryAcrossItsRemoval) {
  insert(u"a", &a_);
  insert(u"b", &b_);
  insert(u"c", &c_);
  std::vector<void*> seen;
  MapNode* node = map_->hqMapNext(HQ_MAP_HOLD, nullptr);
  while (node) {
    if (node->value == &a_) map_->hqMapRemove(0, find(u"a"));  // someone else removes it
    seen.push_back(node->value);
    // Has to come before the unhold: "a" is already out of the map, so ending its last hold
    // finishes it and there would be no entry left to step on from.
    MapNode* next = map_->hqMapNext(HQ_MAP_HOLD, node);
    map_->hqMapUnhold(node);
    node = next;
  }
  EXPECT_EQ(seen, (std::vector<void*>{&a_, &b_, &c_}));
  EXPECT_EQ(destroyed_, (std::vector<void*>{&a_}));  // once the walk let go of it
  EXPECT_EQ(map_->count(), 2u);
}

}  // namespace
}  // namespace hq::test
