// The list walks while servers are launched, register, end and are refreshed away on other
// threads: every call either answers whole, index-aligned arrays or, while a refresh holds the
// configuration, fails at once; no record is read after it was freed.
#include <atomic>
#include <chrono>
#include <thread>

#include "hatcher/core/info/tests/info_fixture.h"
#include "hq/hqequ.h"

namespace hq::testing {
namespace {

class InfoConcurrency : public InfoFixture {
 protected:
  // A launched server made whole before it joins the table, as the launch driver hands it over;
  // half of them register a moment later.
  void launchOne(int n, std::vector<uint8_t*>* keys) {
    uint8_t key[16] = {};
    ChildRec* child = nullptr;
    if (shtcChildCreate(&service, u"alice", nullptr, nullptr, key, 0, &child) != HQ_OK) return;
    child->process = process();
    if (n % 2) child->registrationConnection.store(kOwnConnection);
    Status status = HQ_OK;
    if (!state.launchedServers->hqMapInsert(0, 0, child, nullptr,
                                            reinterpret_cast<const char16_t*>(child->serverUuid), 16,
                                            &status)) {
      shtcChildFree(child);
      return;
    }
    keys->push_back(new uint8_t[16]);
    std::memcpy(keys->back(), key, 16);
    if (n % 2 == 0) {
      child->registrationConnection.store(kOwnConnection);
      child->startSignal->post(HQ_OK);
    }
  }
  // The server with that key ends: it leaves the table, freed once nobody holds it.
  void end(const uint8_t* key) {
    MapNode* node =
        state.launchedServers->hqMapFind(HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
    if (node) state.launchedServers->hqMapRemove(HQ_MAP_REMOVE_UNHOLD, node);
  }
};

TEST_F(InfoConcurrency, ListsMeetLaunchesEndsAndRefreshes) {
  constexpr int kRounds = 150;
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, busy{0}, broken{0};
  std::vector<uint8_t*> keys;
  std::thread launcher([&] {
    // The rounds go on until some list was answered, so a slow scheduler (the race detector's)
    // cannot end the test before the listers had a turn; a list that never answers still ends
    // it, at the bound, and fails below.
    for (int n = 0; n < kRounds || (answered == 0 && n < kRounds * 100); ++n) {
      launchOne(n, &keys);
      if (keys.size() > 20) {
        end(keys.front());
        delete[] keys.front();
        keys.erase(keys.begin());
      }
    }
    done = true;
  });
  std::thread refresher([&] {
    while (!done) {
      if (state.configLock->hqLockAcquire(1, 1) != HQ_OK) continue;
      state.generation.store(state.generation.load() + 1);
      state.configLock->hqLockRelease();
      // Refreshes come often, not back to back: the lists must find the lock free at times.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> listers;
  for (int t = 0; t < 3; ++t) {
    listers.emplace_back([&, t] {
      CallCtx own{};
      ASSERT_EQ(hqRuxSessionBind(&own, HQ_CALL_CTX_SIZE, nullptr), HQ_OK);
      own.sink = nullptr;  // the busy answers are counted here, not posted to the kernel's sink
      while (!done) {
        RuxArray* out[5] = {};
        auto method = t % 2 ? shtcInfoListAbandonedServers : shtcInfoListLaunchedServers;
        Status status =
            method(&component, &own, nullptr, &out[0], &out[1], &out[2], &out[3], &out[4]);
        if (status == SHTC_E_CONFIG_BUSY) ++busy;
        else if (status == HQ_OK) ++answered;
        else ++broken;
        static constexpr uint32_t kTypes[5] = {RUX_ARRAY_STRING, RUX_ARRAY_STRING, RUX_ARRAY_UUID,
                                               RUX_ARRAY_STRING, RUX_ARRAY_UUID};
        for (int i = 0; i < 5; ++i)
          if (status == HQ_OK && (!out[i] || out[i]->count != out[0]->count)) ++broken;
        for (int i = 0; i < 5; ++i)
          if (out[i]) hqRuxFreeArray(&own, kTypes[i], out[i]);
      }
      hqRuxCtxEnd(&own);
    });
  }
  launcher.join();
  refresher.join();
  for (auto& lister : listers) lister.join();
  for (uint8_t* key : keys) delete[] key;
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(answered.load(), 0);
}

}  // namespace
}  // namespace hq::testing
