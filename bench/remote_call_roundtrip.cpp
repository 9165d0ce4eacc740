// Round trip of one remote call (two 32-bit integers in, one out) over a local socket, over TCP
// on loopback and over TLS on loopback TCP, each beside a raw exchange of the same bytes (the
// call frame out, the reply frame back) on the same kind of stream in the same run. The call is
// made on the connection directly and through the client proxy that finds the method in a class
// description and builds its values from typed inputs, as hqcall does. Each reports its ratio to
// the raw exchange, on the clock and in the process's CPU time, and its CPU microseconds per
// round (register order: the raw exchange runs first).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/transport/socket_io.h"
#include "platform/rux/transport/tests/test_certificates.h"
#include "platform/rux/transport/tls_stream.h"
#include "platform/rux/wire/frame.h"

namespace {

using namespace hq;

enum Transport { kLocal, kTcp, kTls };

constexpr RuxUuid kAdderIid{{0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

// Two connected stream sockets: a local socket pair, or TCP on loopback.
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

struct Streams {
  std::unique_ptr<ByteStream> server, client;
};

// The two ends of a connected stream of the transport asked for; over TLS after the handshake,
// the server's session made as the listener makes it.
Streams connectedStreams(Transport transport) {
  int fds[2];
  connectedPair(transport == kLocal ? kLocal : kTcp, fds);
  if (transport != kTls) return {transport::plainStream(fds[0]), transport::plainStream(fds[1])};
  static const testing::TestCertificates certs;
  Streams ends;
  std::thread server([&] {
    if (SSL* ssl = testing::serverHandshake(certs, fds[0]))
      ends.server = transport::tlsServerStream(fds[0], ssl);
    else ::close(fds[0]);
  });
  std::string why;
  Status status = transport::tlsConnect(fds[1], {certs.ca(), "localhost"}, &ends.client, &why);
  server.join();
  if (status != HQ_OK || !ends.server) throw std::runtime_error("TLS handshake: " + why);
  return ends;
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

// The adder as a described class: one interface, one method at descriptor index 3.
constexpr std::array<RuxMethodDesc, 1> kAdderMethods = {{
    {"Adder.Add", "Add", false, RuxStubVariant::kPlain, RuxTraceForm::kFull,
     {RuxParamDesc{" a=", RUX_ARG_I32}, RuxParamDesc{" b=", RUX_ARG_I32},
      RuxParamDesc{" sum=", RUX_ARG_I32_OUT}}},
}};
constexpr std::array<RuxInterfaceDesc, 1> kAdderInterfaces = {{
    {"Adder", 0, kAdderIid, false, -1, {{{3, 0}}}},
}};
constexpr RuxClassDesc kAdderClass = {"Adder", {}, kAdderMethods, kAdderInterfaces};

template <typename Body>
std::vector<uint8_t> frameBytes(uint8_t kind, const Body& body) {
  wire::Frame frame{kind, 1, {}};
  wire::encodeBody(body, &frame.body);
  std::vector<uint8_t> bytes;
  wire::writeFrame(frame, &bytes);
  return bytes;
}

// The bytes one call exchanges: its call frame and its reply frame.
std::vector<uint8_t> callFrameBytes() {
  return frameBytes(wire::kFrameCall, wire::Call{1, kAdderIid, 0, addArgs()});
}
std::vector<uint8_t> replyFrameBytes() {
  wire::Reply reply;
  reply.outputs = {{RUX_ARG_I32_OUT, int32_t(42)}};
  return frameBytes(wire::kFrameReply, reply);
}

// The mean cost of one round: seconds on the clock, and seconds of CPU of the whole process (both
// ends and all their threads). Pinned to one core, the two agree on a quiet machine; on a busy
// one the CPU seconds still hold, as other programs' turns on the core do not count.
struct RoundCost {
  double seconds = 0;
  double cpuSeconds = 0;
};

std::map<Transport, RoundCost> echoCost;  // filled by the echo benchmarks

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs the loop and answers the mean cost of one round.
template <typename Round>
RoundCost timedLoop(benchmark::State& state, Round round) {
  auto start = std::chrono::steady_clock::now();
  double cpuStart = processCpuSeconds();
  for (auto _ : state) round();
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  double rounds = double(state.iterations());
  if (rounds == 0) return {};
  return {spent.count() / rounds, (processCpuSeconds() - cpuStart) / rounds};
}

void BM_RawEcho(benchmark::State& state) {
  Transport transport = Transport(state.range(0));
  const std::vector<uint8_t> call = callFrameBytes();
  const std::vector<uint8_t> reply = replyFrameBytes();
  // The same byte streams as the connections below, so that only the protocol's work differs.
  Streams ends = connectedStreams(transport);
  ByteStream* server = ends.server.get();
  ByteStream* client = ends.client.get();
  static constexpr std::chrono::milliseconds kStall{30000};
  std::thread echo([&] {
    std::vector<uint8_t> buffer(call.size());
    while (transport::readExact(*server, buffer.data(), buffer.size()) == HQ_OK)
      server->writeAll(reply.data(), reply.size(), kStall);
  });
  std::vector<uint8_t> back(reply.size());
  echoCost[transport] = timedLoop(state, [&] {
    client->writeAll(call.data(), call.size(), kStall);
    transport::readExact(*client, back.data(), back.size());
  });
  client->shutdown();
  echo.join();
  state.counters["bytes"] = double(call.size() + reply.size());
  state.counters["cpu_us"] = echoCost[transport].cpuSeconds * 1e6;
}

// Two ends of a connection of the transport asked for, the adder exported by the server.
struct Connected {
  explicit Connected(Transport transport) {
    Streams streams = connectedStreams(transport);
    server = std::make_unique<transport::RemoteConnection>(
        std::move(streams.server), transport::ConnectionOptions{}, wire::kMaxFrameBody);
    client = std::make_unique<transport::RemoteConnection>(
        std::move(streams.client), transport::ConnectionOptions{}, wire::kMaxFrameBody);
    server->exportObject(std::make_shared<Adder>(), kAdderIid, &root);
    server->start();
    client->start();
  }
  ~Connected() { client->close(); }

  std::unique_ptr<transport::RemoteConnection> server, client;
  wire::WireRef root;
};

void reportRatio(benchmark::State& state, Transport transport, RoundCost cost) {
  state.counters["cpu_us"] = cost.cpuSeconds * 1e6;
  const RoundCost& echo = echoCost[transport];
  if (echo.seconds > 0) state.counters["ratio_to_echo"] = cost.seconds / echo.seconds;
  if (echo.cpuSeconds > 0) state.counters["cpu_ratio_to_echo"] = cost.cpuSeconds / echo.cpuSeconds;
}

void BM_RemoteCall(benchmark::State& state) {
  Transport transport = Transport(state.range(0));
  Connected ends(transport);
  wire::Reply reply;
  RoundCost cost = timedLoop(state, [&] {
    if (ends.client->call(ends.root, 0, addArgs(), &reply) != HQ_OK)
      state.SkipWithError("call failed");
  });
  reportRatio(state, transport, cost);
}

void BM_ProxyCall(benchmark::State& state) {
  Transport transport = Transport(state.range(0));
  Connected ends(transport);
  transport::ClassProxy proxy(kAdderClass, *ends.client, ends.root);
  transport::ProxyMethod add;
  std::string why;
  if (transport::findProxyMethod(kAdderClass, "Add", "", &add, &why) != HQ_OK)
    state.SkipWithError(why.c_str());
  transport::ProxyResult result;
  RoundCost cost = timedLoop(state, [&] {
    std::vector<wire::CallValue> args;
    if (transport::buildCallValues(add.method(), {int32_t(40), int32_t(2)}, &args, &why) !=
            HQ_OK ||
        proxy.call(add, std::move(args), &result) != HQ_OK)
      state.SkipWithError("call failed");
  });
  reportRatio(state, transport, cost);
}

// Many callers of one connection at once: the calls per second they reach together.
void BM_RemoteCallsAtOnce(benchmark::State& state) {
  static std::unique_ptr<Connected> shared;
  if (state.thread_index() == 0) shared = std::make_unique<Connected>(Transport(state.range(0)));
  wire::Reply reply;
  for (auto _ : state) {
    if (shared->client->call(shared->root, 0, addArgs(), &reply) != HQ_OK)
      state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared.reset();
}

}  // namespace

BENCHMARK(BM_RawEcho)->Arg(kLocal)->Arg(kTcp)->Arg(kTls)->UseRealTime();
BENCHMARK(BM_RemoteCall)->Arg(kLocal)->Arg(kTcp)->Arg(kTls)->UseRealTime();
BENCHMARK(BM_ProxyCall)->Arg(kLocal)->Arg(kTcp)->Arg(kTls)->UseRealTime();
BENCHMARK(BM_RemoteCallsAtOnce)->Arg(kLocal)->Arg(kTls)->Threads(32)->UseRealTime();
