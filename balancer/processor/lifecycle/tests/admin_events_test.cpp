/*
 * Checks how administration events move a peer's availability count, from a table of event
 * sequences, and that registering a handler is refused without leaving a sink on the peer.
 */
#include "balancer/processor/lifecycle/lb_admin_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lifecycle/tests/processor_fixture.h"

namespace hq::testing {
namespace {

using AdminEventsTest = ProcessorTest;

// One event sent to the handler; the answer is the count after it, or -1 when the event is not
// taken, which leaves the count alone.
struct Event {
  std::u16string name;
  std::u16string first;
  int64_t answer;
};

struct Case {
  const char* what;
  bool trusted;
  std::vector<Event> events;
  int64_t availability;
};

// For example, two pauses and a resume answer 1, 2 and 1, so the case ends at 1; "STOP 1" passes,
// so the text need not be exactly STOP.
TEST_F(AdminEventsTest, PausesAndResumesCountOnThePeer) {
  const Case cases[] = {
      {"a pause", false, {{u"ServerAdministration.PauseServer", u"STOP", 1}}, 1},
      {"a pause without STOP", false, {{u"ServerAdministration.PauseServer", u"halt", -1}}, 0},
      {"two pauses and a resume",
       false,
       {{u"PauseServer", u"STOP 1", 1}, {u"PauseServer", u"STOP 2", 2}, {u"ContinueServer", u"STOP", 1}},
       1},
      {"a resume never goes below 0", false, {{u"ContinueServer", u"STOP", 0}}, 0},
      {"Pause from an untrusted peer", false, {{u"Pause", u"STOP", -1}}, 0},
      {"Pause and Resume from trusted peers",
       true,
       {{u"Pause", u"STOP", 1}, {u"Resume", u"STOP", 0}},
       0},
      {"a text naming both is a pause",
       false,
       {{u"PauseServer/ContinueServer", u"STOP", 1}},
       1},
      {"case counts", false, {{u"pauseserver", u"STOP", -1}, {u"PauseServer", u"stop", -1}}, 0},
      {"another event", false, {{u"StartServer", u"STOP", -1}}, 0},
  };
  for (const Case& c : cases) {
    LbPeer peer;
    peer.processor = processor;
    peer.availability.init();
    // Set for every case, since the processor is shared by the whole table while the peer is new
    // each time.
    processor->trustedPeers = c.trusted ? 1 : 0;
    for (const Event& e : c.events)
      EXPECT_EQ(lbAdminEventHandler(&peer, e.name, e.first), e.answer) << c.what;
    EXPECT_EQ(peer.availability.get(), c.availability) << c.what;
  }
}

// The first call has no peer; the second has one, but this processor was never started.
TEST_F(AdminEventsTest, NoPeerOrNoAdministrationObjectIsRefused) {
  LbPeer peer;
  EXPECT_EQ(lbClusterRegisterAdminHandler(processor, nullptr, nullptr), HQ_E_INVALID_ARG);
  EXPECT_EQ(lbClusterRegisterAdminHandler(processor, nullptr, &peer), HQ_E_INVALID_ARG);
  EXPECT_EQ(peer.adminSink, nullptr);
}

}  // namespace
}  // namespace hq::testing
