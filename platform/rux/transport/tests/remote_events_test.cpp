// Subscriptions across a connection: advise, events in order, unadvise, the end of the
// connection, and a subscriber that stops reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <string>

#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/transport/tests/session_fixture.h"

namespace hq::transport {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const RuxUuid kTicksIid = uuidOf(0x60);

// An object with one outgoing interface (kTicksIid): it keeps its subscribers and fires events
// of one text at them as a source does, without waiting on anyone.
class Source final : public RemoteObject {
 public:
  // Cookies are the connection's: a subscriber is known by its outbox and cookie.
  using Key = std::pair<const EventOutbox*, uint32_t>;

  Status invoke(RemoteConnection&, uint16_t, const std::vector<wire::CallValue>&,
                wire::Reply*) override {
    return HQ_E_RUX_NO_METHOD;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid&) override { return nullptr; }

  Status advise(RemoteConnection& connection, const RuxUuid& eventIid, uint32_t cookie,
                std::unique_ptr<RemoteSubscription>* out) override {
    if (!(eventIid == kTicksIid)) return HQ_E_RUX_NO_INTERFACE;
    if (refuse) return HQ_E_RUX_ADVISE_LIMIT;
    {
      std::lock_guard lock(mutex_);
      subscribers_[{connection.events().get(), cookie}] = connection.events();
    }
    for (int i = 0; i < firedWhileAdvising; ++i) fire(u"early " + std::u16string(1, u'0' + i));
    *out = std::make_unique<Cancel>(*this, Key{connection.events().get(), cookie});
    return HQ_OK;
  }

  // Posts one event to every subscriber; the statuses of the posts.
  std::vector<Status> fire(const std::u16string& text) {
    std::map<Key, std::shared_ptr<EventOutbox>> now;
    {
      std::lock_guard lock(mutex_);
      now = subscribers_;
    }
    std::vector<Status> statuses;
    for (const auto& [key, outbox] : now) {
      wire::Event event{key.second, 3, {}};
      event.values.push_back({RUX_ARG_STRING, std::optional<std::u16string>(text)});
      statuses.push_back(outbox->post(event));
    }
    return statuses;
  }

  size_t subscribers() {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
  }
  // Waits until at most `count` subscribers are left.
  bool waitForSubscribers(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return subscribers_.size() <= count; });
  }

  bool refuse = false;
  int firedWhileAdvising = 0;

 private:
  class Cancel final : public RemoteSubscription {
   public:
    Cancel(Source& source, Key key) : source_(source), key_(key) {}
    Status cancel() override {
      std::lock_guard lock(source_.mutex_);
      source_.subscribers_.erase(key_);
      source_.changed_.notify_all();
      return HQ_OK;
    }

   private:
    Source& source_;
    const Key key_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, std::shared_ptr<EventOutbox>> subscribers_;
};

// What the client handlers received, each subscription known by where its cookie is kept.
class Received {
 public:
  EventHandler handlerFor(const uint32_t* cookie) {
    return [this, cookie](uint16_t event, std::vector<wire::CallValue> values) {
      EXPECT_EQ(event, 3);
      ASSERT_EQ(values.size(), 1u);
      std::lock_guard lock(mutex_);
      texts_[cookie].push_back(*std::get<std::optional<std::u16string>>(values[0].data));
      changed_.notify_all();
    };
  }
  std::vector<std::u16string> waitFor(const uint32_t* cookie, size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return texts_[cookie].size() >= count; });
    return texts_[cookie];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<const uint32_t*, std::vector<std::u16string>> texts_;
};

std::u16string numbered(int n) {
  std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

class Events : public ::testing::Test {
 protected:
  void open(const ConnectionOptions& options = {}) {
    pair_ = openPair(endpointFor(source_), PlainHello(), options);
    ASSERT_EQ(pair_.serverStatus, HQ_OK);
    ASSERT_EQ(pair_.clientStatus, HQ_OK);
  }
  Status advise(uint32_t* cookie) {
    // The handler reads the cookie through its address: an event can only come after the answer.
    return pair_.client->advise(pair_.root, kTicksIid, received_.handlerFor(cookie), cookie);
  }

  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  SessionPair pair_;
  Received received_;
};

TEST_F(Events, AdvisedEventsArriveInOrderUntilTheUnadvise) {
  open();
  uint32_t cookie = 0;
  ASSERT_EQ(advise(&cookie), HQ_OK);
  EXPECT_NE(cookie, 0u);
  std::vector<std::u16string> fired;
  for (int i = 0; i < 100; ++i) {
    fired.push_back(numbered(i));
    EXPECT_EQ(source_->fire(fired.back()), std::vector<Status>{HQ_OK});
  }
  EXPECT_EQ(received_.waitFor(&cookie, fired.size()), fired);

  EXPECT_EQ(pair_.client->unadvise(cookie), HQ_OK);
  EXPECT_EQ(source_->subscribers(), 0u);
  EXPECT_EQ(pair_.client->unadvise(cookie), HQ_E_RUX_UNKNOWN_SUBSCRIPTION);
  // The connection stays.
  wire::Reply reply;
  EXPECT_EQ(pair_.client->call(pair_.root, 0, {}, &reply), HQ_E_RUX_NO_METHOD);
}

TEST_F(Events, EventsFiredDuringTheAdviseFollowItsAnswer) {
  source_->firedWhileAdvising = 3;
  open();
  uint32_t cookie = 0;
  ASSERT_EQ(advise(&cookie), HQ_OK);
  EXPECT_EQ(received_.waitFor(&cookie, 3),
            (std::vector<std::u16string>{u"early 0", u"early 1", u"early 2"}));
}

TEST_F(Events, RefusedAdvisesAnswerWhyAndLeaveNothingBehind) {
  open();
  uint32_t cookie = 0;
  EXPECT_EQ(pair_.client->advise(pair_.root, kAdderIid, received_.handlerFor(&cookie), &cookie),
            HQ_E_RUX_NO_INTERFACE);
  source_->refuse = true;
  EXPECT_EQ(advise(&cookie), HQ_E_RUX_ADVISE_LIMIT);
  wire::WireRef unknown = pair_.root;
  unknown.exportId = 999;
  EXPECT_EQ(pair_.client->advise(unknown, kTicksIid, received_.handlerFor(&cookie), &cookie),
            HQ_E_RUX_UNKNOWN_EXPORT);
  EXPECT_EQ(source_->subscribers(), 0u);
}

TEST_F(Events, TheEndOfTheConnectionCancelsItsSubscriptionsAndIsToldOnBothSides) {
  open();
  uint32_t first = 0, second = 0;
  ASSERT_EQ(advise(&first), HQ_OK);
  ASSERT_EQ(advise(&second), HQ_OK);
  EXPECT_NE(first, second);
  ASSERT_EQ(source_->subscribers(), 2u);

  std::promise<Status> clientEnd;
  pair_.client->onEnd([&](Status why) { clientEnd.set_value(why); });
  EXPECT_EQ(pair_.client->waitEnded(1ms), HQ_OK);
  pair_.server->close();
  EXPECT_EQ(clientEnd.get_future().get(), HQ_E_CLOSED);
  EXPECT_EQ(pair_.client->waitEnded(10s), HQ_E_CLOSED);
  EXPECT_EQ(source_->subscribers(), 0u);
  EXPECT_EQ(pair_.client->advise(pair_.root, kTicksIid, {}, &first), HQ_E_CLOSED);

  bool late = false;
  pair_.client->onEnd([&](Status) { late = true; });  // told at once when it ended already
  EXPECT_TRUE(late);
}

TEST_F(Events, AClientThatGoesAwayIsUnadvised) {
  open();
  uint32_t cookie = 0;
  ASSERT_EQ(advise(&cookie), HQ_OK);
  pair_.client->close();
  EXPECT_TRUE(source_->waitForSubscribers(0));
  EXPECT_EQ(pair_.server->waitEnded(10s), HQ_E_CLOSED);
}

// The client's handler holds its reader, so the client reads nothing more: the connection's
// queue for the subscription fills and later events are dropped, counted by their status,
// while the firing thread goes on. Every event that was taken arrives once the reader goes on.
TEST_F(Events, ASubscriberThatDoesNotReadLosesEventsWhileTheFirerGoesOn) {
  // The stalled reader is the test's own doing: the connection must outlast the firing however
  // slowly a busy machine fires, so the send time-out is put beyond it.
  ConnectionOptions patient;
  patient.sendTimeout = std::chrono::minutes(10);
  open(patient);
  Latch reading;
  // A failed assertion ends the test early: the handler is let go then too.
  struct OpenAtEnd {
    Latch& latch;
    ~OpenAtEnd() { latch.open(); }
  } openAtEnd{reading};
  std::mutex mutex;
  std::vector<std::u16string> got;
  uint32_t cookie = 0;
  ASSERT_EQ(pair_.client->advise(pair_.root, kTicksIid,
                                 [&](uint16_t, std::vector<wire::CallValue> values) {
                                   if (got.empty()) reading.wait();
                                   std::lock_guard lock(mutex);
                                   got.push_back(
                                       *std::get<std::optional<std::u16string>>(values[0].data));
                                 },
                                 &cookie),
            HQ_OK);
  constexpr int kFired = 3000;
  const std::u16string padding(4096, u'x');
  std::vector<std::u16string> taken;
  int dropped = 0;
  for (int i = 0; i < kFired; ++i) {
    std::u16string text = numbered(i) + padding;
    std::vector<Status> statuses = source_->fire(text);
    ASSERT_EQ(statuses.size(), 1u);
    if (statuses[0] == HQ_OK) taken.push_back(text);
    else if (statuses[0] == HQ_E_RUX_BUSY) ++dropped;
    else FAIL() << "post answered " << statuses[0];
  }
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(taken.size() + size_t(dropped), size_t(kFired));
  reading.open();
  for (int tries = 0; tries < 1000; ++tries) {
    {
      std::lock_guard lock(mutex);
      if (got.size() >= taken.size()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(got, taken);
}

// Several connections, two subscriptions each, and several firing threads at once, while one
// client unadvises and another goes away: each subscription receives each firer's events in the
// order fired (the queues hold them all, so none is dropped).
TEST_F(Events, ManySubscribersAndFirersAtOnce) {
  constexpr int kConnections = 4, kFirers = 4, kRounds = 150;
  ConnectionOptions options;
  options.eventQueueBound = kFirers * kRounds;
  std::vector<SessionPair> pairs;
  std::vector<std::unique_ptr<uint32_t[]>> cookies;
  for (int c = 0; c < kConnections; ++c) {
    pairs.push_back(openPair(endpointFor(source_), PlainHello(), options));
    ASSERT_EQ(pairs.back().clientStatus, HQ_OK);
    cookies.push_back(std::make_unique<uint32_t[]>(2));
    for (int s = 0; s < 2; ++s)
      ASSERT_EQ(pairs.back().client->advise(pairs.back().root, kTicksIid,
                                            received_.handlerFor(&cookies.back()[s]),
                                            &cookies.back()[s]),
                HQ_OK);
  }
  std::vector<std::thread> firers;
  for (int f = 0; f < kFirers; ++f)
    firers.emplace_back([&, f] {
      for (int i = 0; i < kRounds; ++i) source_->fire(numbered(f) + u":" + numbered(i));
    });
  pairs[1].client->unadvise(cookies[1][0]);
  pairs[2].client->close();
  for (std::thread& firer : firers) firer.join();

  for (int c : {0, 3}) {
    for (int s = 0; s < 2; ++s) {
      std::vector<std::u16string> texts = received_.waitFor(&cookies[c][s], kFirers * kRounds);
      EXPECT_EQ(texts.size(), size_t(kFirers * kRounds));
      std::map<std::u16string, int> last;
      for (const std::u16string& text : texts) {
        size_t colon = text.find(u':');
        int n = std::stoi(std::string(text.begin() + colon + 1, text.end()));
        auto [it, fresh] = last.try_emplace(text.substr(0, colon), n);
        if (!fresh) {
          EXPECT_GT(n, it->second) << "out of order";
        }
        it->second = n;
      }
    }
  }
  EXPECT_TRUE(source_->waitForSubscribers(size_t(kConnections * 2 - 3)));
}

}  // namespace
}  // namespace hq::transport
