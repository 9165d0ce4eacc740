// A hatcher's metadata interface relayed to a peer of its own account: the peer's credential
// lookup crosses the remote-call connection, the relaying side asks its metadata server in its own
// repository, and no other caller is offered the relay.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "hq/cluster_admin.h"
#include "platform/rux/context_ops.h"
#include "platform/rux/metadata/relayed_metadata.h"
#include "platform/rux/metadata/tests/scripted_metadata_server.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/metadata/metadata_client.h"
#include "platform/rux/serving/metadata_relay.h"
#include "platform/rux/serving/remote_reference.h"
#include "platform/rux/session.h"

namespace hq::rux {
namespace {

using namespace std::chrono_literals;
using testing::MetadataServerHarness;

// Wraps a new session for the given user and caller, the two things the relay decision is tested
// against; the host name is the same for every case.
std::shared_ptr<ServedSession> sessionOf(const std::string& user, RuxCaller caller) {
  Session* session = Session::create(user, false, caller);
  EXPECT_NE(session, nullptr);
  return std::make_shared<ServedSession>(session, u"peer host");
}

// What identifies the caller depends on its kind. On the local socket the user number decides:
// "anyone" is offered the relay with this process's number and refused with that number plus one.
// For a login the name decides, and the number is 0 in both login cases. A peer this process
// called is refused even under the right name.
TEST(MetadataRelayTest, OnlyThisProcessesOwnAccountIsOfferedTheRelay) {
  MetadataClient client;
  const uint32_t own = ::geteuid();
  struct Case {
    const char* what;
    std::string user;
    RuxCaller caller;
    RuxUuid iid;
    bool offered;
  } const cases[] = {
      {"own user on the local socket", "anyone", {RuxCallerKind::localSocket, own}, kLbMetadataIid, true},
      {"the other identifier", "anyone", {RuxCallerKind::localSocket, own}, kRuxMetadataIid, true},
      {"own account's login", effectiveUserName(), {RuxCallerKind::login, 0}, kLbMetadataIid, true},
      {"another user on the local socket", "anyone", {RuxCallerKind::localSocket, own + 1}, kLbMetadataIid, false},
      {"another account's login", effectiveUserName() + "x", {RuxCallerKind::login, 0}, kLbMetadataIid, false},
      {"a peer this process called", effectiveUserName(), {RuxCallerKind::boundPeer, 0}, kLbMetadataIid, false},
      {"not a metadata interface", "anyone", {RuxCallerKind::localSocket, own}, clusteradmin::kServerInformation, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null relay is how metadataRelayFor says that the interface is not offered.
    EXPECT_EQ(metadataRelayFor(sessionOf(c.user, c.caller), c.iid, client) != nullptr, c.offered);
  }
}

// The child's side: a reference to the parent's relay, as the peer connection hands it out.
class RelayedLookup : public ::testing::Test {
 protected:
  // Builds both ends in one process: the parent end serves the relay over a socket pair, and the
  // child end opens a session to it and wraps the root it receives in a RemoteReference.
  void SetUp() override {
    client.configure(harness.connector(), u"ParentRepository", 2000ms);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::shared_ptr<ServedObject> relay =
        metadataRelayFor(sessionOf("child", {RuxCallerKind::localSocket, ::geteuid()}), kLbMetadataIid, client);
    ASSERT_NE(relay, nullptr);
    // The opening is an exchange between both ends, so the accepting side needs a thread of its
    // own while this one runs openSession.
    std::thread accepting([&, fd = fds[0]] {
      transport::ServerEndpoint endpoint{kMetadataServerClsid, relay, kLbMetadataIid, 9, false, {}};
      transport::PeerIdentity peer;
      EXPECT_EQ(transport::acceptSession(transport::plainStream(fd), {}, endpoint, {}, &parent, &peer), HQ_OK);
    });
    wire::Hello hello;
    hello.clsid = kMetadataServerClsid;
    wire::WireRef root;
    Status opened = transport::openSession(transport::plainStream(fds[1]), hello, {}, &child, &root);
    // Joined before opened is checked, because a failed ASSERT returns from SetUp and destroying a
    // thread that is still joinable terminates the process. After the join, parent can also be
    // read without a lock.
    accepting.join();
    ASSERT_EQ(opened, HQ_OK);
    side->link->attach(child.get());
    reference = RemoteReference::make(side, root);
    ASSERT_NE(reference, nullptr);
    ctx.ctxOps = &ops;
  }
  // gtest runs this even when SetUp stopped early, hence the null checks. The reference is
  // released while the link still has its connection, then the link is detached, and only then are
  // the connections closed.
  void TearDown() override {
    if (reference) reference->release(nullptr, nullptr);
    side->link->detach();
    if (child) child->close();
    if (parent) parent->close();
  }

  MetadataServerHarness harness;
  MetadataClient client;
  // The fixture owns both connections; the link is given only a raw pointer to child, so it has to
  // be detached before child goes away.
  std::unique_ptr<transport::RemoteConnection> parent, child;
  std::shared_ptr<RemoteSide> side = std::make_shared<RemoteSide>(RemoteSide{std::make_shared<ConnectionLink>(), {}, {}});
  RemoteReference* reference = nullptr;
  ContextOps ops;
  CallCtx ctx;
};

TEST_F(RelayedLookup, TheChildsLookupIsAnsweredFromTheParentsRepository) {
  // The Login's Name is the name looked up below; its UserID and Password are what the lookup must
  // return.
  harness.server().setScript(
      {HQ_OK, u"<Objects><Login Id=\"L1\" Name=\"hqpeer\" UserID=\"svc@corp\" Password=\"p w\"/></Objects>"});
  RuxMetadataInterface* metadata = nullptr;
  // From here a lookup takes the whole path: the child's interface, the socket pair, the relay at
  // the parent's end, and the parent's client, which asks the scripted server.
  ASSERT_EQ(ops.relayedMetadataInterface(&ctx, reference, &metadata), HQ_OK);
  RuxString* login = nullptr;
  // The 6 is the length of "hqpeer" in UTF-16 units; the copy fills exactly those and adds no
  // terminator.
  ASSERT_EQ(ops.newString(&ctx, 1, 6, &login), HQ_OK);
  std::u16string(u"hqpeer").copy(login->text(), 6);
  RuxString *user = nullptr, *password = nullptr;
  ASSERT_EQ(metadata->lookupCredential(&ctx, login, &user, &password), HQ_OK);
  EXPECT_EQ(std::u16string(user->text(), user->units()), u"svc@corp");
  EXPECT_EQ(std::u16string(password->text(), password->units()), u"p w");
  // The caller frees the two strings the lookup returned as well as the one it passed in.
  for (RuxString* text : {login, user, password}) ops.freeString(&ctx, 1, text);
  metadata->release(&ctx, 0);
  std::vector<testing::RecordedCall> calls = harness.server().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, testing::kGetObjectsIndex);
  ASSERT_FALSE(calls[0].texts.empty());
  // The first text of the call is the repository. It is the one the parent's client was configured
  // with; the child's side named none.
  EXPECT_EQ(calls[0].texts[0], u"ParentRepository");
  // A method the relay does not offer, and a reference of this process, are refused.
  wire::Reply reply;
  EXPECT_NE(reference->call(testing::kIssueLoginIndex, {}, &reply), HQ_OK);
  EXPECT_EQ(ops.relayedMetadataInterface(&ctx, nullptr, &metadata), HQ_E_INVALID_ARG);
}

}  // namespace
}  // namespace hq::rux
