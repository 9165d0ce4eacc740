// Round trip of one remote call (two 32-bit integers in, one out) over a local socket and over
// TCP on loopback, each beside a raw echo of the same bytes on the same kind of socket in the same
// run. The remote calls report their ratio to the echo (register order: the echo runs first).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/wire/frame.h"

namespace {

using namespace hq;

enum Transport { kLocal, kTcp };

const RuxUuid kAdderIid{{0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

// Two connected stream sockets of the transport asked for.
void connectedPair(Transport transport, int fds[2]) {
  if (transport == kLocal) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair");
    return;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("loopback listener");
  fds[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fds[1], reinterpret_cast<sockaddr*>(&address), size) != 0)
    throw std::runtime_error("connect");
  fds[0] = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  int on = 1;
  for (int i = 0; i < 2; ++i) ::setsockopt(fds[i], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

class Adder final : public transport::RemoteObject {
 public:
  Status invoke(transport::RemoteConnection&, uint16_t, const std::vector<wire::CallValue>& args,
                wire::Reply* reply) override {
    wire::CallValue& out = reply->outputs.emplace_back();
    out.kind = RUX_ARG_I32_OUT;
    out.data = std::get<int32_t>(args[0].data) + std::get<int32_t>(args[1].data);
    return HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid&) override { return nullptr; }
};

std::vector<wire::CallValue> addArgs() {
  return {{RUX_ARG_I32, int32_t(40)}, {RUX_ARG_I32, int32_t(2)},
          {RUX_ARG_I32_OUT, std::monostate{}}};
}

// The bytes of one call frame, which the echo sends back and forth.
std::vector<uint8_t> callFrameBytes() {
  wire::Frame frame{wire::kFrameCall, 1, {}};
  wire::encodeBody(wire::Call{1, kAdderIid, 0, addArgs()}, &frame.body);
  std::vector<uint8_t> bytes;
  wire::writeFrame(frame, &bytes);
  return bytes;
}

std::map<Transport, double> echoSeconds;  // per round trip, filled by the echo benchmarks

// Runs the loop and answers the mean seconds of one round.
template <typename Round>
double timedLoop(benchmark::State& state, Round round) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) round();
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return state.iterations() ? spent.count() / double(state.iterations()) : 0;
}

void BM_RawEcho(benchmark::State& state) {
  Transport transport = Transport(state.range(0));
  int fds[2];
  connectedPair(transport, fds);
  std::vector<uint8_t> bytes = callFrameBytes();
  // The same byte streams as the connections below, so that only the protocol's work differs.
  std::unique_ptr<ByteStream> server = transport::plainStream(fds[0]);
  std::unique_ptr<ByteStream> client = transport::plainStream(fds[1]);
  static constexpr std::chrono::milliseconds kStall{30000};
  std::thread echo([&server, size = bytes.size()] {
    std::vector<uint8_t> buffer(size);
    while (transport::readExact(*server, buffer.data(), size) == HQ_OK)
      server->writeAll(buffer.data(), size, kStall);
  });
  std::vector<uint8_t> back(bytes.size());
  echoSeconds[transport] = timedLoop(state, [&] {
    client->writeAll(bytes.data(), bytes.size(), kStall);
    transport::readExact(*client, back.data(), back.size());
  });
  client->shutdown();
  echo.join();
  state.counters["bytes"] = double(bytes.size());
}

void BM_RemoteCall(benchmark::State& state) {
  Transport transport = Transport(state.range(0));
  int fds[2];
  connectedPair(transport, fds);
  transport::RemoteConnection server(transport::plainStream(fds[0]), {}, wire::kMaxFrameBody);
  transport::RemoteConnection client(transport::plainStream(fds[1]), {}, wire::kMaxFrameBody);
  wire::WireRef root;
  server.exportObject(std::make_shared<Adder>(), kAdderIid, &root);
  server.start();
  client.start();
  wire::Reply reply;
  double seconds = timedLoop(state, [&] {
    if (client.call(root, 0, addArgs(), &reply) != HQ_OK) state.SkipWithError("call failed");
  });
  client.close();
  if (echoSeconds[transport] > 0)
    state.counters["ratio_to_echo"] = seconds / echoSeconds[transport];
}

}  // namespace

BENCHMARK(BM_RawEcho)->Arg(kLocal)->Arg(kTcp)->UseRealTime();
BENCHMARK(BM_RemoteCall)->Arg(kLocal)->Arg(kTcp)->UseRealTime();
