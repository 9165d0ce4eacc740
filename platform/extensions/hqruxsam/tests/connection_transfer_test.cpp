// Handing a client's connection to another process's end of a private channel: the record and
// the socket arrive together, and the receiver then serves the client on it.
#include <fcntl.h>

#include "platform/extensions/hqruxsam/tests/listener_fixture.h"

namespace hq::test {
namespace {

const std::string kRecord = "transfer record: header, entries, rest";

struct Channel {
  Channel() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
  ~Channel() {
    for (int end : ends)
      if (end >= 0) ::close(end);
  }
  int ends[2] = {-1, -1};
};

struct Handover {
  ProtocolBinding binding;
  ListenerService* service;
  int channel;
  std::atomic<Status> sent{~0u};
};

Status handOver(ProtocolBinding* binding, ListenerConnection* connection) {
  auto* handover = reinterpret_cast<Handover*>(binding);
  handover->sent = handover->service->transferConnection(handover->channel, connection,
                                                         kRecord.data(), kRecord.size());
  ListenerAcceptInfo* info = connection->acceptInfo;
  info->connection = nullptr;
  info->release(info);
  connection->close();  // our side is done; the client's socket lives on in the receiver
  return HQ_OK;
}

TEST_F(ListenerTest, TransferredSocketServesTheClientFromTheReceivingEnd) {
  Channel channel;
  Handover handover{{handOver, nullptr}, service_, channel.ends[0]};
  ASSERT_EQ(service_->registerHandler(HQ_PROTO_BRIDGE, &handover.binding), HQ_OK);
  uint16_t port = 0;
  Listener* listener = listen(u"127.0.0.1", {HQ_PROTO_BRIDGE}, &port);
  ASSERT_NE(listener, nullptr);
  Client client;
  ASSERT_EQ(client.connectTo("127.0.0.1", port), 0);
  ASSERT_TRUE(client.sendAll("request"));

  char record[256];
  uint64_t size = 0;
  int socket = -1;
  ASSERT_EQ(service_->receiveConnection(channel.ends[1], record, sizeof(record), &size, &socket),
            HQ_OK);
  EXPECT_EQ(std::string(record, size), kRecord);
  ASSERT_GE(socket, 0);
  EXPECT_TRUE(::fcntl(socket, F_GETFD) & FD_CLOEXEC);

  const std::string reply = "served by the launched server";
  ASSERT_EQ(::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL), ssize_t(reply.size()));
  ::close(socket);
  EXPECT_EQ(client.receive(reply.size()), reply);
  // The end comes once both sides closed: the handler had finished by then.
  EXPECT_TRUE(client.sawEnd());
  EXPECT_EQ(handover.sent.load(), HQ_OK);
  listener->destroy();
}

TEST(ConnectionTransferTest, RecordLongerThanTheReceiverTakesIsRefusedWithItsSocketClosed) {
  KernelHandle kernel = createHostKernel(KernelConfig{});
  auto* service = static_cast<ListenerService*>(kernel->hqExtLoad(u"hqruxsam", 8, nullptr));
  ASSERT_NE(service, nullptr);
  Channel channel;
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  // A stream pair stands in for a client socket; the message is made by hand so that its
  // record is longer than the receiver takes.

  struct msghdr message {};
  iovec part{const_cast<char*>(kRecord.data()), kRecord.size()};
  union {
    char bytes[CMSG_SPACE(sizeof(int))];
    cmsghdr align;
  } control{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof(control.bytes);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &sockets[0], sizeof(int));
  ASSERT_EQ(::sendmsg(channel.ends[0], &message, 0), ssize_t(kRecord.size()));

  char small[8];
  uint64_t size = 99;
  int socket = 99;
  EXPECT_EQ(service->receiveConnection(channel.ends[1], small, sizeof(small), &size, &socket),
            HQ_E_INPUT_TOO_LONG);
  EXPECT_EQ(socket, -1);
  // The refused descriptor was closed: only the sender's own copy holds the pair's end open.
  ::close(sockets[0]);
  char byte;
  EXPECT_EQ(::recv(sockets[1], &byte, 1, 0), 0);
  ::close(sockets[1]);

  ::close(channel.ends[0]);
  channel.ends[0] = -1;
  EXPECT_EQ(service->receiveConnection(channel.ends[1], small, sizeof(small), &size, &socket),
            HQ_E_CLOSED);
  service->release();
}

}  // namespace
}  // namespace hq::test
