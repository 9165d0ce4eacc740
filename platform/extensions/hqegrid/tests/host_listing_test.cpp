// A host session's node listing kept across its queries, on a clock and a reader of the test's: a
// fresh listing is answered without a read, one past half its bound is answered and read again
// beside the query, one past its bound is never answered (the query waits for the read, one read
// for every query waiting), and a failed read is the query's failure, not the old listing, which
// no later query answers from either.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "platform/extensions/hqegrid/host_listing.h"
#include "runtime/testsupport/eventually.h"

namespace hq {
namespace {

using std::chrono::milliseconds;
using testing::eventually;

SlurmNodes nodesNamed(const std::string& name) { return {SlurmNode{name, true, 1, {}}}; }

// The reads the listing makes: each answers the next scripted result (else a listing "later"),
// and waits while the test holds the gate.
class ScriptedReads {
 public:
  struct Result {
    Status status;
    std::string node;
  };

  HostListing::Reader reader() {
    return [this](SlurmNodes* nodes, CommandResult* result) -> Status {
      std::unique_lock lock(mutex_);
      ++begun_;
      opened_.wait(lock, [&] { return !gated_; });
      Result next{HQ_OK, "later"};
      if (!script_.empty()) {
        next = script_.front();
        script_.pop_front();
      }
      ++reads_;
      if (next.status != HQ_OK) {
        result->err = "scripted failure";
        return next.status;
      }
      *nodes = nodesNamed(next.node);
      return HQ_OK;
    };
  }
  void script(std::initializer_list<Result> results) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), results);
  }
  void gate(bool closed) {
    {
      std::lock_guard lock(mutex_);
      gated_ = closed;
    }
    opened_.notify_all();
  }
  // Reads begun, and reads ended.
  int begun() {
    std::lock_guard lock(mutex_);
    return begun_;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::deque<Result> script_;
  bool gated_ = false;
  int begun_ = 0;
  int reads_ = 0;
};

class HostListingTest : public ::testing::Test {
 protected:
  HostListingTest() {
    timing_.now = [this] { return start_ + milliseconds(clockMs_.load()); };
    listing_.emplace(reads_.reader(), nodesNamed("first"), start_, timing_);
  }

  // The name of the node the query answered from; the status when it failed.
  std::string take() {
    std::shared_ptr<const SlurmNodes> nodes;
    CommandResult failed;
    if (Status status = listing_->take(&nodes, &failed)) return "failed " + std::to_string(status) + " " + failed.err;
    return nodes && nodes->size() == 1 ? nodes->front().name : "?";
  }

  const HostClock::time_point start_ = HostClock::now();
  std::atomic<int64_t> clockMs_{0};
  HostListingTiming timing_;
  ScriptedReads reads_;
  std::optional<HostListing> listing_;
};

TEST_F(HostListingTest, AFreshListingIsAnsweredWithoutARead) {
  EXPECT_EQ(take(), "first");
  clockMs_ = 99;
  EXPECT_EQ(take(), "first");
  EXPECT_EQ(reads_.reads(), 0);
}

// The query past half the bound is not held up by the read it asks for; the next query answers
// from that read, which counts as read when it ended.
TEST_F(HostListingTest, AListingPastHalfItsBoundIsAnsweredAndReadAgainBeside) {
  reads_.gate(true);
  reads_.script({{HQ_OK, "second"}});
  clockMs_ = 150;
  EXPECT_EQ(take(), "first");
  reads_.gate(false);
  ASSERT_TRUE(eventually([&] { return reads_.reads() == 1; }));
  ASSERT_TRUE(eventually([&] { return take() == "second"; }));
  // Still within the bound of the read that ended at 150, and past half of it: read again.
  clockMs_ = 150 + 199;
  EXPECT_EQ(take(), "second");
  EXPECT_TRUE(eventually([&] { return reads_.reads() == 2; }));
}

// Queries that find the listing past its bound all wait for the one read under way.
TEST_F(HostListingTest, AListingPastItsBoundIsNeverAnswered) {
  reads_.gate(true);
  reads_.script({{HQ_OK, "second"}});
  clockMs_ = 200;
  std::future<std::string> one = std::async(std::launch::async, [&] { return take(); });
  std::future<std::string> two = std::async(std::launch::async, [&] { return take(); });
  EXPECT_EQ(one.wait_for(milliseconds(0)), std::future_status::timeout);
  reads_.gate(false);
  EXPECT_EQ(one.get(), "second");
  EXPECT_EQ(two.get(), "second");
  EXPECT_EQ(reads_.reads(), 1);
}

// The failure is the query's; the listing it could not replace is not answered from, and the next
// query reads again.
TEST_F(HostListingTest, AFailedReadIsTheQuerysFailure) {
  reads_.script({{HQ_E_GRID_COMMAND_TIMEOUT, ""}, {HQ_OK, "second"}});
  clockMs_ = 500;
  EXPECT_EQ(take(), "failed " + std::to_string(HQ_E_GRID_COMMAND_TIMEOUT) + " scripted failure");
  EXPECT_EQ(take(), "second");
  EXPECT_EQ(reads_.reads(), 2);
}

// A read beside the queries that fails leaves its listing unanswered, young as it is: the next
// query waits for a read of its own.
TEST_F(HostListingTest, AListingAReadBesideCouldNotReplaceIsNotAnswered) {
  reads_.script({{HQ_E_GRID_COMMAND, ""}, {HQ_OK, "second"}});
  clockMs_ = 150;
  EXPECT_EQ(take(), "first");
  ASSERT_TRUE(eventually([&] { return reads_.reads() == 1; }));
  EXPECT_EQ(take(), "second");
  EXPECT_EQ(reads_.reads(), 2);
}

// The listing goes while a read runs: its end waits for the read, which is bounded.
TEST_F(HostListingTest, EndsAfterTheReadUnderWay) {
  reads_.gate(true);
  clockMs_ = 150;
  EXPECT_EQ(take(), "first");
  ASSERT_TRUE(eventually([&] { return reads_.begun() == 1; }));
  std::future<void> ended = std::async(std::launch::async, [&] { listing_.reset(); });
  EXPECT_EQ(ended.wait_for(milliseconds(0)), std::future_status::timeout);
  reads_.gate(false);
  ended.get();
  EXPECT_EQ(reads_.reads(), 1);
}

}  // namespace
}  // namespace hq
