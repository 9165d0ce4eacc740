// The metadata server's connections over a real local socket, with the stand-in engine: a client
// opens a session and calls through either metadata interface; at most the bound of connections
// is served at once, the oldest that has sent nothing making room for a newcomer; an address has
// only so many connections not logged in yet, each with a deadline for its first message; the
// stop ends every session and leaves no socket file behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "hq/rux_metadata_class.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/transport/plain_stream.h"
#include "services/metaserver/serving/caller_admission.h"
#include "services/metaserver/serving/connection_server.h"
#include "services/metaserver/tests/serving_fixture.h"

namespace hq::meta {
namespace {

using namespace std::chrono_literals;
using testing::Folder;
using testing::kQuery;
using testing::LogCapture;

constexpr size_t kBound = 3;

struct Client {
  std::unique_ptr<transport::RemoteConnection> connection;
  wire::WireRef root;
  Status opened = HQ_E_CLOSED;
};

class ConnectionsTest : public ::testing::Test {
 protected:
  explicit ConnectionsTest(ServingLimits limits = {kBound, 2, 30s})
      : server{&service, &admission, capture.log(), limits} {}

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(repositories.load({{"Sample", folder.write("sample.xml", "objects 1")}}, &error));
    ASSERT_TRUE(access.load(&error)) << error;
    socketPath = folder.write("placeholder", "") + ".sock";
    ASSERT_TRUE(server.openLocal(socketPath, &error)) << error;
    ASSERT_TRUE(server.start(&error)) << error;
  }

  // A connected socket that has sent nothing (-1 when the connect fails).
  int connectSilent() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }

  Client connect() {
    Client client;
    int fd = connectSilent();
    if (fd < 0) return client;
    wire::Hello hello;
    hello.clsid = kMetadataServerClsid;
    hello.clientHost = u"test";
    client.opened = transport::openSession(transport::plainStream(fd), hello, {},
                                           &client.connection, &client.root);
    return client;
  }

  // GetMetadataObjects through `target`: the call's status, the error count and the answer.
  Status query(Client& client, const wire::WireRef& target, std::u16string options,
               int32_t* errorCount, std::u16string* answer) {
    std::vector<wire::CallValue> args = {
        {RUX_ARG_STRING, std::optional<std::u16string>(u"Sample")},
        {RUX_ARG_STRING, std::optional<std::u16string>(u"ServerComponent")},
        {RUX_ARG_STRING_OUT, {}},
        {RUX_ARG_STRING, std::optional<std::u16string>(u"Zel")},
        {RUX_ARG_I32, int32_t(HQ_METADATA_QUERY_FLAGS)},
        {RUX_ARG_STRING, std::optional<std::u16string>(std::move(options))},
        {RUX_ARG_I32_OUT, {}}};
    wire::Reply reply;
    Status status = client.connection->call(target, kQuery, std::move(args), &reply);
    if (status != HQ_OK || reply.status != HQ_OK) return status ? status : reply.status;
    *errorCount = std::get<int32_t>(reply.outputs.at(1).data);
    const auto& text = std::get<std::optional<std::u16string>>(reply.outputs.at(0).data);
    *answer = text.value_or(u"(null)");
    return HQ_OK;
  }

  bool waitForConnections(size_t count) {
    for (int i = 0; i < 500 && server.connections() != count; ++i)
      std::this_thread::sleep_for(10ms);
    return server.connections() == count;
  }

  Folder folder;
  LogCapture capture;
  RepositorySet repositories{testing::standInReader, capture.log()};
  CallerAccess access{folder.write(
      "access", "grant read-metadata " + rux::effectiveUserName() + " KvtREP:Sample\n")};
  CallerAdmission admission{
      &access, &repositories,
      [](const std::string&, std::string_view, std::string*) { return HQ_E_LOGIN_REFUSED; },
      rux::userNameOf, capture.log()};
  MetadataService service{
      &repositories, &access,
      QueryEngine{[](const Repository& r, std::string_view, std::string_view options) {
                    QueryAnswer answer;
                    answer.xml = "<Objects n=\"" + std::to_string(r.objects.size()) + "\" q=\"" +
                                 std::string(options) + "\"/>";
                    return answer;
                  },
                  nullptr},
      capture.log()};
  ConnectionServer server;
  std::string socketPath;
};

TEST_F(ConnectionsTest, ASessionIsServedThroughEitherMetadataInterface) {
  Client client = connect();
  ASSERT_EQ(client.opened, HQ_OK) << capture.text();
  EXPECT_EQ(client.root.iid, kRuxMetadataIid);
  int32_t errorCount = -1;
  std::u16string answer;
  ASSERT_EQ(query(client, client.root, u"first", &errorCount, &answer), HQ_OK);
  EXPECT_EQ(errorCount, 0);
  EXPECT_EQ(answer, u"<Objects n=\"1\" q=\"first\"/>");

  wire::WireRef balancer;
  ASSERT_EQ(client.connection->query(client.root, kLbMetadataIid, &balancer), HQ_OK);
  ASSERT_EQ(query(client, balancer, u"second", &errorCount, &answer), HQ_OK);
  EXPECT_EQ(answer, u"<Objects n=\"1\" q=\"second\"/>");
  wire::WireRef other;
  EXPECT_EQ(client.connection->query(client.root, kMetadataServerClsid, &other),
            HQ_E_RUX_NO_INTERFACE);

  struct stat st {};
  ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);  // any local user reaches it; the access file decides
  server.stop();
  EXPECT_NE(client.connection->waitEnded(10s), HQ_OK);
  EXPECT_NE(::stat(socketPath.c_str(), &st), 0);
}

TEST_F(ConnectionsTest, ClientsBeyondTheBoundAreClosedUntilAPlaceIsFree) {
  std::vector<Client> clients;
  for (size_t i = 0; i < kBound; ++i) {
    clients.push_back(connect());
    ASSERT_EQ(clients.back().opened, HQ_OK);
  }
  EXPECT_NE(connect().opened, HQ_OK);
  EXPECT_NE(connect().opened, HQ_OK);
  std::string log = capture.text();
  size_t first = log.find("connections are served already");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("connections are served already", first + 1), std::string::npos)
      << "logged once per episode\n"
      << log;

  clients.back().connection->close();
  clients.pop_back();
  ASSERT_TRUE(waitForConnections(kBound - 1));
  Client again = connect();
  EXPECT_EQ(again.opened, HQ_OK);
}

// Whether the server closed the socket within `wait` (the end of stream, or a reset).
bool closedByServer(int fd, std::chrono::milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, int(wait.count())) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(ConnectionsTest, AnAddressHasOnlySoManyConnectionsNotLoggedIn) {
  int first = connectSilent(), second = connectSilent();
  ASSERT_TRUE(waitForConnections(2));
  int third = connectSilent();
  EXPECT_TRUE(closedByServer(third, 5s)) << capture.text();
  EXPECT_NE(connect().opened, HQ_OK) << "the same address, not logged in yet";
  EXPECT_FALSE(closedByServer(first, 0ms));
  EXPECT_TRUE(capture.logged("WARN", "A client (local socket (uid ")) << capture.text();
  EXPECT_NE(capture.text().find(") is refused: 2 connections from its address are not logged in yet"),
            std::string::npos)
      << capture.text();
  ::close(second);
  ASSERT_TRUE(waitForConnections(1));
  Client client = connect();
  EXPECT_EQ(client.opened, HQ_OK);
  // Sessions do not count: another opening from the address is served.
  Client another = connect();
  EXPECT_EQ(another.opened, HQ_OK) << capture.text();
  for (int fd : {first, third}) ::close(fd);
}

class RoomTest : public ConnectionsTest {
 protected:
  RoomTest() : ConnectionsTest({kBound, kBound + 1, 30s}) {}
};

TEST_F(RoomTest, TheOldestConnectionThatSentNothingMakesRoomWhenAllAreTaken) {
  std::vector<int> silent;
  for (size_t i = 0; i < kBound; ++i) {
    silent.push_back(connectSilent());
    ASSERT_TRUE(waitForConnections(i + 1));
  }
  Client client = connect();
  EXPECT_EQ(client.opened, HQ_OK) << capture.text();
  EXPECT_TRUE(closedByServer(silent[0], 5s));
  EXPECT_FALSE(closedByServer(silent[1], 0ms));
  EXPECT_FALSE(closedByServer(silent[2], 0ms));
  EXPECT_TRUE(capture.logged("INFO", "All 3 connections are taken: the one from local socket (uid "))
      << capture.text();
  // Sessions are never closed for room: with every place a session or an opening that spoke,
  // a newcomer is refused.
  Client second = connect();
  EXPECT_EQ(second.opened, HQ_OK) << capture.text();
  Client third = connect();
  EXPECT_EQ(third.opened, HQ_OK) << capture.text();
  EXPECT_NE(connect().opened, HQ_OK);
  for (int fd : silent) ::close(fd);
}

class DeadlineTest : public ConnectionsTest {
 protected:
  DeadlineTest() : ConnectionsTest({kBound, 2, 300ms}) {}
};

TEST_F(DeadlineTest, AConnectionWhoseFirstMessageDoesNotComeInTimeIsClosed) {
  Client client = connect();
  ASSERT_EQ(client.opened, HQ_OK);
  int silent = connectSilent();
  EXPECT_TRUE(closedByServer(silent, 5s)) << capture.text();
  ::close(silent);
  EXPECT_TRUE(capture.logged("INFO", "The connection from local socket (uid ")) << capture.text();
  // The deadline is the opening's only: the session goes on.
  int32_t errorCount = -1;
  std::u16string answer;
  EXPECT_EQ(query(client, client.root, u"later", &errorCount, &answer), HQ_OK);
  EXPECT_TRUE(waitForConnections(1));
}

TEST_F(ConnectionsTest, TheStopEndsSessionsAndOpeningsThatNeverSpoke) {
  Client client = connect();
  ASSERT_EQ(client.opened, HQ_OK);
  // A client that connects and never sends its opening holds a place until the stop.
  int silent = connectSilent();
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(waitForConnections(2));
  server.stop();
  EXPECT_EQ(server.connections(), 0u);
  char byte;
  EXPECT_LE(::read(silent, &byte, 1), 0);
  ::close(silent);
  EXPECT_NE(client.connection->waitEnded(10s), HQ_OK);
}

}  // namespace
}  // namespace hq::meta
