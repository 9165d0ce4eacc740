// A hello of method 0 over TCP, where the transport names no caller: refused, unless the endpoint
// knows its peer by how the stream was made (a launched server's own Connect Back connection).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/rux/transport/tests/session_fixture.h"

namespace hq::transport {
namespace {

using namespace testing;

// Both ends of a loopback TCP connection.
bool tcpPair(int fds[2]) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = listener >= 0 &&
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  fds[0] = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && fds[0] >= 0 &&
       ::connect(fds[0], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  fds[1] = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (listener >= 0) ::close(listener);
  return ok && fds[1] >= 0;
}

TEST(KnownPeer, MethodZeroOverTcpOpensOnlyForAKnownPeer) {
  for (bool known : {false, true}) {
    SCOPED_TRACE(known);
    int fds[2];
    ASSERT_TRUE(tcpPair(fds));
    ServerEndpoint endpoint = endpointFor(makeAdder());
    endpoint.knownPeer = known;
    std::unique_ptr<RemoteConnection> server, client;
    PeerIdentity peer;
    Status accepted = ~0u;
    std::thread serving([&] {
      accepted = acceptSession(plainStream(fds[1]), {}, endpoint, {}, &server, &peer);
    });
    wire::WireRef root;
    Status opened = openSession(plainStream(fds[0]), PlainHello(), {}, &client, &root);
    serving.join();
    EXPECT_EQ(accepted, known ? HQ_OK : HQ_E_NOT_SUPPORTED);
    EXPECT_EQ(opened, known ? HQ_OK : HQ_E_NOT_SUPPORTED);
    EXPECT_FALSE(peer.uid.has_value());
    if (known) {
      wire::Reply reply;
      ASSERT_EQ(client->call(root, 0, addArgs(40, 2), &reply), HQ_OK);
      EXPECT_EQ(std::get<int32_t>(reply.outputs.at(0).data), 42);
    }
  }
}

}  // namespace
}  // namespace hq::transport
