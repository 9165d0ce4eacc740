// Who may call as a peer of a cluster whose peers log in as "hqpeer", "CORP\hqpeer" or
// "hqpeer@corp": the processor's own calls, and remote callers by their session's user.
#include <gtest/gtest.h>

#include <string>

#include "balancer/processor/lb_peer_protocol.h"
#include "balancer/testsupport/lb_test_processor.h"

namespace hq::testing {
namespace {

// Stands in for a remote caller's session by reporting a fixed user name. Reference counting does
// nothing because each test case keeps its session on the stack, so nothing may hold or free it
// past that case.
class NamedCaller final : public RuxSession {
 public:
  explicit NamedCaller(std::u16string user) : user_(std::move(user)) {}
  void addRef() override {}
  void release() override {}
  RuxAuthorization* authorization() override { return nullptr; }
  const char16_t* userName(uint32_t* length) override {
    *length = static_cast<uint32_t>(user_.size());
    // The text stays owned by the session, so the pointer is good only while the session lives. An
    // empty name gives length 0, which the anonymous case relies on.
    return user_.data();
  }

 private:
  std::u16string user_;
};

using PeerCallerTest = LbModelTest;

TEST_F(PeerCallerTest, CallersAreComparedWithTheClustersAccount) {
  struct Case {
    const char* what;
    uint8_t checked;
    // 0 marks the processor's own call: with an empty user it is accepted on 0 but refused on 7.
    uint64_t connection;
    std::u16string user;
    std::u16string userId;
    uint8_t accepted;
  };
  // Matching is exact in letter case, and a domain must be present on both sides or neither. The
  // two domain spellings are equal, so CORP\hqpeer matches hqpeer@CORP.
  const Case cases[] = {
      {"the processor's own call", 1, 0, u"", u"hqpeer", 1},
      {"the account", 1, 7, u"hqpeer", u"hqpeer", 1},
      {"the account in other letters", 1, 7, u"HQPEER", u"hqpeer", 0},
      {"another account", 1, 7, u"alice", u"hqpeer", 0},
      {"an anonymous caller", 1, 7, u"", u"hqpeer", 0},
      {"a longer name", 1, 7, u"hqpeer2", u"hqpeer", 0},
      {"a domain account", 1, 7, u"CORP\\hqpeer", u"CORP\\hqpeer", 1},
      {"a domain account in other letters", 1, 7, u"corp\\hqpeer", u"CORP\\hqpeer", 0},
      {"another domain", 1, 7, u"LAB\\hqpeer", u"CORP\\hqpeer", 0},
      {"a domain account against a plain one", 1, 7, u"CORP\\hqpeer", u"hqpeer", 0},
      {"a plain account against a domain one", 1, 7, u"hqpeer", u"CORP\\hqpeer", 0},
      {"the at form of a domain account", 1, 7, u"CORP\\hqpeer", u"hqpeer@CORP", 1},
      {"the at form given", 1, 7, u"hqpeer@CORP", u"hqpeer@CORP", 1},
      {"the at form against the backslash form", 1, 7, u"hqpeer@CORP", u"CORP\\hqpeer", 1},
      {"no account set for the cluster", 1, 7, u"hqpeer", u"", 0},
      {"checks off", 0, 7, u"alice", u"hqpeer", 1},
  };
  for (const Case& c : cases) {
    LbCluster cluster;
    // Borrows the case's characters without copying; the cast only satisfies the field's non-const
    // pointer.
    cluster.userId = {const_cast<char16_t*>(c.userId.data()), c.userId.size()};
    if (c.userId.empty()) cluster.userId = {};
    processor.checkPeerIdentity = c.checked;
    NamedCaller session(c.user);
    // A copy, so the fixture's own context never keeps a pointer to this iteration's session.
    CallCtx call = *ctx;
    call.connectionId = c.connection;
    call.session = &session;
    EXPECT_EQ(lbCheckPeerCaller(&processor, &cluster, &call), c.accepted) << c.what;
  }
}

}  // namespace
}  // namespace hq::testing
