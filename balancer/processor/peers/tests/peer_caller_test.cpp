// Who may call as a peer of a cluster whose peers log in as "hqpeer", "CORP\hqpeer" or
// "hqpeer@corp": the processor's own calls, a process of srvhatch's own user on the local socket,
// and other callers by their session's user; an administrator of the hatcher is no peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "balancer/processor/peers/lb_peer_protocol.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {
namespace {

class NamedCaller final : public RuxSession, public RuxAuthorization {
 public:
  NamedCaller(std::u16string user, RuxCaller caller, uint8_t administrator)
      : user_(std::move(user)), caller_(caller), administrator_(administrator) {}
  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return this; }
  Status authorizeCall(CallCtx*, uint8_t* isAdministrator, RuxSession*) override {
    *isAdministrator = administrator_;
    return HQ_OK;
  }
  Status checkPermission(CallCtx*, uint32_t, RuxString**, uint32_t*) override { return HQ_E_NOT_SUPPORTED; }
  const char16_t* userName(uint32_t* length) override {
    *length = static_cast<uint32_t>(user_.size());
    return user_.data();
  }
  RuxCaller caller() override { return caller_; }

 private:
  std::u16string user_;
  RuxCaller caller_;
  uint8_t administrator_;
};

using PeerCallerTest = LbModelTest;

TEST_F(PeerCallerTest, CallersAreComparedWithTheClustersAccount) {
  using enum RuxCallerKind;
  const uint32_t self = ::geteuid();
  const uint32_t other = self + 1;
  struct Case {
    const char* what;
    uint8_t checked;
    uint64_t connection;
    RuxCaller caller;
    std::u16string user;
    std::u16string userId;
    uint8_t accepted;
    uint8_t administrator = 0;
  };
  const Case cases[] = {
      {"the processor's own call", 1, 0, {inProcess}, u"", u"hqpeer", 1},
      {"the account", 1, 7, {login}, u"hqpeer", u"hqpeer", 1},
      {"the account in other letters", 1, 7, {login}, u"HQPEER", u"hqpeer", 0},
      {"another account", 1, 7, {login}, u"alice", u"hqpeer", 0},
      {"an anonymous caller", 1, 7, {login}, u"", u"hqpeer", 0},
      {"a longer name", 1, 7, {login}, u"hqpeer2", u"hqpeer", 0},
      {"a domain account", 1, 7, {login}, u"CORP\\hqpeer", u"CORP\\hqpeer", 1},
      {"a domain account in other letters", 1, 7, {login}, u"corp\\hqpeer", u"CORP\\hqpeer", 0},
      {"another domain", 1, 7, {login}, u"LAB\\hqpeer", u"CORP\\hqpeer", 0},
      {"a domain account against a plain one", 1, 7, {login}, u"CORP\\hqpeer", u"hqpeer", 0},
      {"a plain account against a domain one", 1, 7, {login}, u"hqpeer", u"CORP\\hqpeer", 0},
      {"the at form of a domain account", 1, 7, {login}, u"CORP\\hqpeer", u"hqpeer@CORP", 1},
      {"the at form given", 1, 7, {login}, u"hqpeer@CORP", u"hqpeer@CORP", 1},
      {"the at form against the backslash form", 1, 7, {login}, u"hqpeer@CORP", u"CORP\\hqpeer", 1},
      {"no account set for the cluster", 1, 7, {login}, u"hqpeer", u"", 0},
      {"checks off", 0, 7, {login}, u"alice", u"hqpeer", 1},
      // A peer this hatcher bound to calls back as the account this hatcher logged in as.
      {"a bound peer as the account", 1, 7, {boundPeer}, u"hqpeer", u"hqpeer", 1},
      {"a bound peer as another account", 1, 7, {boundPeer}, u"alice", u"hqpeer", 0},
      // On the local socket srvhatch's own user is taken whatever the cluster's account; other
      // users of the machine are compared by the name the kernel gave them.
      {"srvhatch's user on the local socket", 1, 7, {localSocket, self}, u"hatcher", u"hqpeer", 1},
      {"srvhatch's user, no account set", 1, 7, {localSocket, self}, u"hatcher", u"", 1},
      {"another local user", 1, 7, {localSocket, other}, u"alice", u"hqpeer", 0},
      {"the account as a local user", 1, 7, {localSocket, other}, u"hqpeer", u"hqpeer", 1},
      {"srvhatch's user id over a login", 1, 7, {login, self}, u"hatcher", u"hqpeer", 0},
      {"a connected caller claiming to be in process", 1, 7, {inProcess}, u"hatcher", u"hqpeer", 0},
      // An administrator of the hatcher may stop it, but does not act for its clusters.
      {"an administrator over a login", 1, 7, {login}, u"alice", u"hqpeer", 0, 1},
      {"an administrator as another local user", 1, 7, {localSocket, other}, u"alice", u"", 0, 1},
  };
  for (const Case& c : cases) {
    LbCluster cluster;
    cluster.userId = {const_cast<char16_t*>(c.userId.data()), c.userId.size()};
    if (c.userId.empty()) cluster.userId = {};
    processor.checkPeerIdentity = c.checked;
    NamedCaller session(c.user, c.caller, c.administrator);
    CallCtx call = *ctx;
    call.connectionId = c.connection;
    call.session = &session;
    EXPECT_EQ(lbCheckPeerCaller(&processor, &cluster, &call), c.accepted) << c.what;
    EXPECT_EQ(lbCallerAdministers(&call), c.administrator) << c.what;
  }
}

}  // namespace
}  // namespace hq::testing
