// The runtime's generic services over the clients a hosting program serves itself: ListClients
// and ServerSessions show them, UseSession finds one by its id, and a deferred stop waits for
// them. A host that serves none of its own refuses the session entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hq/rux_server_services.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/tests/fake_server_host.h"
#include "platform/rux/tests/runtime_fixture.h"
#include "runtime/rux/runtime_lock_ops.h"

namespace hq {
namespace {

// Stands in for a hosting program that serves clients itself and checks how the runtime's services
// present them. The runtime reaches the clients through the lent host: hostedClients gives the
// OwnClients object, whose visit hands over each client in turn. The listing, session and deferred
// stop entries are then called as a component would call them. Strings and arrays passed in or out
// belong to the calling context and are freed through it.
struct Client {
  RuxUuid id;
  std::u16string user;
  std::u16string host;
  double enterTime;
  double lastActive;
};

// Holds the clients and reports them in the order of the vector. The visitor gets pointers into
// these strings with lengths in UTF-16 units, so the vector must not change during a visit.
class OwnClients final : public RuxHostedClients {
 public:
  void visit(RuxHostedClientVisitor* visitor) override {
    for (const Client& c : clients)
      visitor->client({c.id, c.user.data(), uint32_t(c.user.size()), c.host.data(),
                       uint32_t(c.host.size()), c.enterTime, c.lastActive});
  }
  // Only counts the request, so a test can see that the wait was passed on to the host.
  void stopWhenNone() override { ++stopsWhenNone; }

  std::vector<Client> clients;
  int stopsWhenNone = 0;
};

class HostWithClients final : public RuxServerHost {
 public:
  ServerRuntime* serverRuntime() override { return &runtime; }
  void stop() override {}
  RuxHostedClients* hostedClients() override { return &own; }

  testing::FakeServerRuntime runtime;
  OwnClients own;
};

// Only the first byte differs between ids, so idOf(9) is a well-formed id that belongs to no
// client here.
RuxUuid idOf(uint8_t n) {
  RuxUuid id{};
  id.bytes[0] = n;
  return id;
}

std::u16string textOf(const RuxString* s) { return std::u16string(s->text(), s->units()); }

class ServerHostedClientsTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ctx = contextOf("tester");
    ASSERT_NE(ctx.serverServices, nullptr);
    sessions = ctx.serverServices->sessions;
    ASSERT_NE(sessions, nullptr);
    // Ann last spoke ahead of the clock; bob so long ago that the silence passes 32 bits.
    host.own.clients = {{idOf(1), u"Ann", u"10.0.0.1:4000", 100.0, 1e12},
                        {idOf(2), u"bob", u"local", 200.0, -3e9}};
    // Lent only after the clients are in place, so the runtime sees the full list from its first
    // visit.
    rux::runtime().serverAdmin.lendHost(&host);
  }
  void TearDown() override {
    rux::runtime().serverAdmin.lendHost(nullptr);
    hqRuxCtxEnd(&ctx);
    RuntimeFixture::TearDown();
  }
  // Makes a string owned by the context, which the caller frees. The length is counted in units
  // but copied in bytes, two for each unit.
  RuxString* stringOf(const char16_t* text) {
    RuxString* s = nullptr;
    size_t units = std::char_traits<char16_t>::length(text);
    EXPECT_EQ(ctx.ctxOps->newString(&ctx, 1, uint32_t(units), &s), HQ_OK);
    std::memcpy(s->text(), text, units * sizeof(char16_t));
    return s;
  }

  HostWithClients host;
  CallCtx ctx;
  RuxServerSessionsOps* sessions = nullptr;
};

TEST_F(ServerHostedClientsTest, ListClientsShowsTheHostsOwnClients) {
  RuxArray *users = nullptr, *hosts = nullptr, *times = nullptr;
  ASSERT_EQ(ctx.serverServices->admin->listClients(nullptr, &ctx, 0, &users, &hosts, &times),
            HQ_OK);
  ASSERT_EQ(users->count, 2u);
  EXPECT_EQ(textOf(users->strings()[0]), u"Ann");
  EXPECT_EQ(textOf(hosts->strings()[1]), u"local");
  // The time listed is the one at which bob entered, 200, not the one at which he was last active.
  EXPECT_EQ(static_cast<double*>(times->elements)[1], 200.0);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, users);
  hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, hosts);
  hqRuxFreeArray(&ctx, RUX_ARRAY_DATE_TIME, times);
}

TEST_F(ServerHostedClientsTest, SessionListFiltersByOwnerWithoutRegardToCase) {
  // A null filter and an empty one both admit every session. A name that matches nobody is no
  // error: the call succeeds with empty arrays.
  struct Case {
    const char16_t* filter;  // null: none
    std::vector<uint8_t> ids;
  };
  const Case cases[] = {{nullptr, {1, 2}}, {u"", {1, 2}}, {u"ANN", {1}}, {u"carol", {}}};
  for (const Case& c : cases) {
    RuxString* filter = c.filter ? stringOf(c.filter) : nullptr;
    RuxArray *ids = nullptr, *owners = nullptr, *inactive = nullptr;
    ASSERT_EQ(sessions->sessionList(nullptr, &ctx, filter, &ids, &owners, &inactive), HQ_OK);
    ASSERT_EQ(ids->count, c.ids.size());
    EXPECT_EQ(ids->type, RUX_ARRAY_UUID);
    EXPECT_EQ(inactive->type, RUX_ARRAY_I32);
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(ids->uuids()[i], idOf(c.ids[i]));
      const int32_t seconds = static_cast<int32_t*>(inactive->elements)[i];
      // The silence is held within 0 and INT32_MAX. Ann's last activity at 1e12 lies in the
      // future, which would give a negative number and becomes 0; bob's at -3e9 gives more than 3
      // billion seconds, above the limit of 2147483647.
      EXPECT_EQ(seconds, c.ids[i] == 1 ? 0 : INT32_MAX);
      EXPECT_EQ(textOf(owners->strings()[i]), c.ids[i] == 1 ? u"Ann" : u"bob");
    }
    hqRuxFreeArray(&ctx, RUX_ARRAY_UUID, ids);
    hqRuxFreeArray(&ctx, RUX_ARRAY_STRING, owners);
    hqRuxFreeArray(&ctx, RUX_ARRAY_I32, inactive);
    if (filter) ctx.ctxOps->freeString(&ctx, 1, filter);
  }
}

TEST_F(ServerHostedClientsTest, UseSessionFindsAServedSessionOnly) {
  RuxInterface* session = nullptr;
  RuxUuid served = idOf(2);
  ASSERT_EQ(sessions->useSession(nullptr, &ctx, &served, &session), HQ_OK);
  ASSERT_NE(session, nullptr);
  uint32_t count = 0;
  session->addRef(&ctx, &count);
  // The session is handed out with one reference that belongs to the caller, so one addRef makes 2
  // and two releases are needed to reach 0.
  EXPECT_EQ(count, 2u);
  session->release(&ctx, nullptr);
  session->release(&ctx, &count);
  EXPECT_EQ(count, 0u);
  RuxUuid unknown = idOf(9);
  // Cleared so that the check below can tell that a failed search hands out nothing.
  session = nullptr;
  EXPECT_EQ(sessions->useSession(nullptr, &ctx, &unknown, &session),
            HQ_E_CLUSTER_SESSION_NOT_FOUND);
  EXPECT_EQ(ctx.resultCode, HQ_E_CLUSTER_SESSION_NOT_FOUND);
  EXPECT_EQ(session, nullptr);
}

TEST_F(ServerHostedClientsTest, ADeferredStopIsLeftToTheHostsClients) {
  EXPECT_EQ(ctx.serverServices->admin->deferredStopServer(nullptr, &ctx, 0), HQ_OK);
  // The runtime passes the wait to the host's clients once, and the state below is already
  // stopping although stop of this host does nothing.
  EXPECT_EQ(host.own.stopsWhenNone, 1);
  EXPECT_EQ(host.runtime.state.load(), HQ_SERVER_STATE_STOPPING);
}

TEST_F(ServerHostedClientsTest, AHostWithoutClientsOfItsOwnRefusesTheSessionEntries) {
  testing::FakeServerHost plain;
  // Replaces the host lent in SetUp with one that offers no clients of its own.
  rux::runtime().serverAdmin.lendHost(&plain);
  RuxArray *ids = nullptr, *owners = nullptr, *inactive = nullptr;
  EXPECT_EQ(sessions->sessionList(nullptr, &ctx, nullptr, &ids, &owners, &inactive),
            HQ_E_NOT_SUPPORTED);
  EXPECT_EQ(ids, nullptr);
  RuxInterface* session = nullptr;
  RuxUuid id = idOf(1);
  EXPECT_EQ(sessions->useSession(nullptr, &ctx, &id, &session), HQ_E_NOT_SUPPORTED);
}

}  // namespace
}  // namespace hq
