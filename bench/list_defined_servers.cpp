// ListDefinedServers over 1,000 definitions (10 listen ports of 100 servers): the call in
// process, and the same call through the remote-call transport on a local socket pair as hqcall
// makes it (the client proxy finds the method in the ServerHatcher's class description, builds
// the call and reads the reply by the described outputs; the serving side runs the method into
// runtime arrays and turns them into the reply's values, as served calls do). Each reports the
// rows it received; the remote call reports its ratio to the in-process one (register order: in
// process first).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hatcher/class/component.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/hatcher_information.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/core/start/listen_port.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/wire/frame.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "runtime/rux/session_bind.h"

namespace {

using namespace hq;

// Both benchmarks ask one shared fixture for the same rows, so the difference between them is the
// cost of the transport. BM_InProcess calls list() on the fixture, while BM_ThroughTransport sends
// a proxy call over a socket pair to Served::invoke, which runs the same method on the same
// component and call context. The fixture links its ports and servers into lists by raw pointers
// into its deques, so those may only grow at the end while it lives. BM_InProcess leaves its time
// per call in inProcessSeconds, which BM_ThroughTransport divides by, so it has to run first.
constexpr int kPorts = 10;
constexpr int kServersPerPort = 100;

// A configuration of kPorts ports with kServersPerPort definitions each, on a kernel of its own.
struct Definitions {
  Definitions() {
    KernelConfig kernelConfig;
    kernelConfig.rootLevel = LOG_OFF;
    kernel = createHostKernel(kernelConfig);
    if (!kernel) throw std::runtime_error("kernel");
    hqKernel = kernel.get();
    LockAttrs attrs{};
    state.kernel = kernel.get();
    PoolAttrs poolAttrs{};
    state.pool = kernel->hqPoolCreate(&poolAttrs, nullptr, "bench");
    state.configLock = kernel->hqLockCreate(&attrs, nullptr, nullptr);
    config.listenPortLock = kernel->hqLockCreate(&attrs, nullptr, nullptr);
    state.config = &config;
    component.state = &state;
    for (int p = 0; p < kPorts; ++p) {
      // A deque leaves its existing elements in place when it grows at the end, so the next links
      // and the listenPort pointers stay valid; a vector could move the ports.
      ListenPort& port = ports.emplace_back();
      port.port = uint16_t(4000 + p);
      if (p) ports[p - 1].next = &port;
      // Numbers run on across the ports: port index 3, server 7 is 3 * 100 + 7 = 307, so no id or
      // name occurs twice.
      for (int s = 0; s < kServersPerPort; ++s) add(&port, p * kServersPerPort + s);
    }
    config.listenPorts = &ports.front();
    // add() keeps no total, so the count is set here and must match the number of definitions
    // linked above.
    config.serverDefCount = kPorts * kServersPerPort;
    if (hqRuxSessionBind(&ctx, HQ_CALL_CTX_SIZE, nullptr) != HQ_OK)
      throw std::runtime_error("bind");
  }
  // The call context ends while the locks and the pool still exist. The kernel that made them goes
  // last, because members are destroyed in reverse order and its handle is declared first.
  ~Definitions() {
    hqRuxCtxEnd(&ctx);
    config.listenPortLock->release();
    state.configLock->release();
    state.pool->hqPoolDestroy();
  }

  // Builds one definition and appends it to the port's list. For n = 307 the id is ID307 (length 2
  // + 3), the name Server 307 (7 + 3), and 307 % 26 = 21 gives the letter V, so Logical V has 9
  // units. The lengths are set by hand and must follow any change of the prefixes.
  void add(ListenPort* port, int n) {
    std::u16string number;
    for (char c : std::to_string(n)) number.push_back(char16_t(c));
    ServerDef& def = defs.emplace_back();
    def.id = own(u"ID" + number);
    def.idLength = 2 + number.size();
    def.name = own(u"Server " + number);
    def.nameLength = 7 + number.size();
    def.nameUpper = own(u"SERVER " + number);
    def.nameUpperLength = def.nameLength;
    std::u16string letter(1, char16_t(u'A' + n % 26));
    def.logicalServerName = own(u"Logical " + letter);
    def.logicalServerNameLength = 9;
    def.logicalServerNameUpper = own(u"LOGICAL " + letter);
    def.logicalServerNameUpperLength = 9;
    def.classId = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    def.listenPort = port;
    // An empty list has no last server, so the first definition becomes its head; later ones are
    // linked behind the last, which keeps them in order of n.
    if (port->lastServer) port->lastServer->next = &def;
    else port->servers = &def;
    port->lastServer = &def;
  }
  // Keeps the text for the fixture's lifetime and returns a pointer into it. A short string may
  // hold its characters inside the object itself, so the pointer is only good because the deque
  // never moves its elements.
  char16_t* own(std::u16string text) { return texts.emplace_back(std::move(text)).data(); }

  // The in-process call; the arrays are freed. Answers the rows.
  uint64_t list(CallCtx* on) {
    RuxArray* out[3] = {};
    if (shtcInfoListDefinedServers(&component, on, nullptr, &out[0], &out[1], &out[2]) != HQ_OK)
      return 0;
    // Read before the arrays are freed. Freeing belongs to the timed round here, as it does in
    // Served::invoke.
    uint64_t rows = out[0]->count;
    hqRuxFreeArray(on, RUX_ARRAY_STRING, out[0]);
    hqRuxFreeArray(on, RUX_ARRAY_STRING, out[1]);
    hqRuxFreeArray(on, RUX_ARRAY_UUID, out[2]);
    return rows;
  }

  KernelHandle kernel;
  HatcherState state{};
  HatcherConfig config{};
  Component component;
  std::deque<ListenPort> ports;
  std::deque<ServerDef> defs;
  std::deque<std::u16string> texts;
  CallCtx ctx{};
};

// Built on the first call and kept until the program ends. If the constructor throws, the next
// call tries again.
Definitions& definitions() {
  static Definitions instance;
  return instance;
}

// Copies each text by pointer and length, so the result stays valid after the runtime array is
// freed.
std::vector<std::u16string> stringsOf(const RuxArray* array) {
  std::vector<std::u16string> out;
  out.reserve(array->count);
  for (uint64_t i = 0; i < array->count; ++i)
    out.emplace_back(array->strings()[i]->text(), array->strings()[i]->units());
  return out;
}

// The serving side: the method into runtime arrays, the arrays into the reply's values.
class Served final : public transport::RemoteObject {
 public:
  // Ignores the method number and the arguments: whatever is called, the list is made without a
  // filter. The outputs are added in the order of the method's own three, and the client relies on
  // that order.
  Status invoke(transport::RemoteConnection&, uint16_t, const std::vector<wire::CallValue>&,
                wire::Reply* reply) override {
    Definitions& d = definitions();
    RuxArray* out[3] = {};
    Status status =
        shtcInfoListDefinedServers(&d.component, &d.ctx, nullptr, &out[0], &out[1], &out[2]);
    if (status != HQ_OK) return status;
    reply->outputs.push_back({RUX_ARG_ARRAY_OUT, wire::WireElements(stringsOf(out[0]))});
    reply->outputs.push_back({RUX_ARG_ARRAY_OUT, wire::WireElements(stringsOf(out[1]))});
    // The UUIDs are copied out because the reply is still needed after the arrays are freed below.
    std::vector<RuxUuid> classes(out[2]->uuids(), out[2]->uuids() + out[2]->count);
    reply->outputs.push_back({RUX_ARG_ARRAY_OUT, wire::WireElements(std::move(classes))});
    hqRuxFreeArray(&d.ctx, RUX_ARRAY_STRING, out[0]);
    hqRuxFreeArray(&d.ctx, RUX_ARRAY_STRING, out[1]);
    hqRuxFreeArray(&d.ctx, RUX_ARRAY_UUID, out[2]);
    return HQ_OK;
  }
  // Any interface id gets a new object, which is enough because Served has no state of its own.
  std::shared_ptr<RemoteObject> query(const RuxUuid&) override {
    return std::make_shared<Served>();
  }
};

double inProcessSeconds = 0;  // per call, filled by the in-process benchmark

// Answers the elapsed seconds per round, waiting included: 0.5 s over 1,000 rounds gives 0.0005.
template <typename Round>
double timedLoop(benchmark::State& state, Round round) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) round();
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return state.iterations() ? spent.count() / double(state.iterations()) : 0;
}

void BM_InProcess(benchmark::State& state) {
  Definitions& d = definitions();
  uint64_t rows = 0;
  inProcessSeconds = timedLoop(state, [&] { rows = d.list(&d.ctx); });
  state.counters["rows"] = double(rows);
}

void BM_ThroughTransport(benchmark::State& state) {
  // Builds the fixture now, so that the first timed call doesn't pay for it.
  definitions();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  auto server = std::make_unique<transport::RemoteConnection>(
      transport::plainStream(fds[0]), transport::ConnectionOptions{}, wire::kMaxFrameBody);
  auto client = std::make_unique<transport::RemoteConnection>(
      transport::plainStream(fds[1]), transport::ConnectionOptions{}, wire::kMaxFrameBody);
  wire::WireRef root;
  // The object is exported before either side starts, so it is there when the first request
  // arrives; the reference put in root goes straight to the proxy.
  server->exportObject(std::make_shared<Served>(), kServerHatcherClass.interfaces[0].iid, &root);
  server->start();
  client->start();
  {
    // The proxy refers to the client connection, so this inner block ends its life before the
    // client is closed.
    transport::ClassProxy proxy(kServerHatcherClass, *client, root);
    transport::ProxyMethod method;
    std::string why;
    // A true result means failure, with the reason in why. The lookup is done once, outside the
    // timed rounds.
    if (transport::findProxyMethod(kServerHatcherClass, "ListDefinedServers", "", &method, &why))
      state.SkipWithError(why.c_str());
    transport::ProxyResult result;
    uint64_t rows = 0;
    double seconds = timedLoop(state, [&] {
      // Built anew each round because the call takes the values by move. The one argument is an
      // empty optional, where the in-process call passes nullptr.
      std::vector<wire::CallValue> args;
      if (transport::buildCallValues(method.method(), {std::optional<std::u16string>()}, &args,
                                     &why) ||
          proxy.call(method, std::move(args), &result) || result.status != HQ_OK) {
        state.SkipWithError("call failed");
        return;
      }
      // Counts the strings of the first output, the same array whose count list() returns, so the
      // two rows counters can be compared.
      rows = std::get<std::vector<std::u16string>>(
                 *std::get<std::optional<wire::WireElements>>(result.outputs[0].value.data))
                 .size();
    });
    state.counters["rows"] = double(rows);
    // Left out when the in-process benchmark was not run and the divisor is still 0. For example,
    // 900 us against 200 us gives 4.5.
    if (inProcessSeconds > 0) state.counters["ratio_to_in_process"] = seconds / inProcessSeconds;
  }
  client->close();
}

BENCHMARK(BM_InProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThroughTransport)->Unit(benchmark::kMicrosecond);

}  // namespace
