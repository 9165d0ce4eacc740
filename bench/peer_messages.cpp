// One peer message round trip of the load-balancing processor: the sending hatcher builds the
// message about one of its instances (lbalgBuildPeerMessage), calls LoadBalance.ServerChanged
// with it through the remote-call transport, and the receiving hatcher's entry parses it and
// applies it to its model (instance and cluster counts, the peer's next contact queued). Beside
// it, in the same run and on the same connection, a bare Ping, and their ratio; then the same
// message through the entry in process, which shows what the transport adds.
//
// The hatcher is the module hqbalancer, loaded by name and started as the Server Hatcher starts
// it (load mode 1, the metaserver's query engine answering in this process), on one cluster of
// 10 running members. One processor plays both ends: its writer builds, and its ServerChanged
// entry, served on one end of a local socket pair, parses and applies; the caller runs in
// process, so the caller check passes as a trusted call's does. The messages alternate
// CLIENTADDED and CLIENTREMOVED about one instance, so its count stays between 0 and 1. Times are
// wall-clock per call; the figures are calls per second from the median, the median (p50) and p99
// by the nearest rank.
//
//   build/<tree>/bin/bench_peer_messages [--rounds N]   (an optimised build)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "balancer/model/lb_opcodes.h"
#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lb_processor.h"
#include "bench/support/lb_bench_balancer.h"
#include "bench/support/lb_bench_clusters.h"
#include "bench/support/nearest_rank.h"
#include "bench/support/socket_pair_calls.h"
#include "bench/support/timed_rounds.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "platform/rux/transport/class_proxy.h"
#include "runtime/frame/module_frame.h"

namespace {

using namespace hq;

constexpr int kMembers = 10;

std::vector<bench::LbBenchCluster> clusterSpecs() {
  return {bench::lbBenchCluster("A5LS0003.PEERS", "hqpickrecent", "A5SV0003.", kMembers)};
}

// The sending side: the message about `instance` by the processor's writer, as the wire carries
// it. CLIENTADDED and CLIENTREMOVED take turns.
class Sender {
 public:
  Sender(bench::LbBenchBalancer& balancer, LbConnInst* instance) : balancer_(balancer), instance_(instance) {}

  std::optional<std::u16string> next() {
    const uint32_t opcode = (turn_++ % 2 == 0) ? LB_OP_CLIENTADDED : LB_OP_CLIENTREMOVED;
    RuxString* text = nullptr;
    if (lbalgBuildPeerMessage(balancer_.processor, balancer_.ctx, instance_, opcode, nullptr, &text) != HQ_OK || !text)
      return std::nullopt;
    std::u16string out(text->text(), text->units());
    hqRuxFreeString(balancer_.ctx, text);
    return out;
  }

 private:
  bench::LbBenchBalancer& balancer_;
  LbConnInst* instance_;
  uint64_t turn_ = 0;
};

RuxString* newString(CallCtx* ctx, const std::u16string& text) {
  RuxString* out = nullptr;
  if (hqRuxNewString(ctx, uint32_t(text.size()), &out) == HQ_OK) std::copy(text.begin(), text.end(), out->text());
  return out;
}

// The receiving side of the LoadBalance interface on the transport: ServerChanged and Ping run the
// processor's entries on the call's text, as a served call does.
class ServedLoadBalance final : public transport::RemoteObject {
 public:
  ServedLoadBalance(bench::LbBenchBalancer& balancer, const transport::ProxyMethod& changed,
                    const transport::ProxyMethod& ping, const RuxUuid& iid)
      : balancer_(balancer), changedMethod_(changed), pingMethod_(ping),
        changed_(iid == changed.interface().iid ? int(changed.index) : -1),
        ping_(iid == ping.interface().iid ? int(ping.index) : -1) {}

  Status invoke(transport::RemoteConnection&, uint16_t method, const std::vector<wire::CallValue>& args,
                wire::Reply* reply) override {
    if (int(method) != changed_ && int(method) != ping_) return HQ_E_RUX_NO_METHOD;
    CallCtx* ctx = balancer_.ctx;
    const auto& text = std::get<std::optional<std::u16string>>(args.at(0).data);
    RuxString* first = text ? newString(ctx, *text) : nullptr;
    reply->status = int(method) == ping_ ? balancer_.processor->ping(ctx, first)
                                         : balancer_.processor->serverChanged(ctx, first);
    if (first) hqRuxFreeString(ctx, first);
    return HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid& iid) override {
    return std::make_shared<ServedLoadBalance>(balancer_, changedMethod_, pingMethod_, iid);
  }

 private:
  bench::LbBenchBalancer& balancer_;
  transport::ProxyMethod changedMethod_, pingMethod_;
  int changed_, ping_;  // the methods' indexes in this object's interface, -1 when not in it
};

struct Remote {
  std::vector<double> message, ping;
  std::string problem;
};

// The message round trip and Ping, alternated on one connection.
Remote remoteCalls(bench::LbBenchBalancer& balancer, Sender& sender, int rounds) {
  Remote out;
  transport::ProxyMethod changed, ping;
  if (transport::findProxyMethod(kServerHatcherClass, "ServerChanged", "LoadBalance", &changed, &out.problem) ||
      transport::findProxyMethod(kServerHatcherClass, "Ping", "LoadBalance", &ping, &out.problem))
    return out;
  bench::SocketPairCalls calls(std::make_shared<ServedLoadBalance>(balancer, changed, ping, changed.interface().iid),
                               changed.interface().iid);
  if (!calls.problem.empty()) {
    out.problem = calls.problem;
    return out;
  }
  for (int i = 0; i < rounds && out.problem.empty(); ++i) {
    uint32_t status = 0;
    auto start = std::chrono::steady_clock::now();
    std::optional<std::u16string> text = sender.next();
    if (!text || !calls.call(changed, {std::move(text)}, &status) || status != HQ_OK) {
      char why[64];
      std::snprintf(why, sizeof why, "remote ServerChanged failed (0x%08x)", unsigned(status));
      out.problem = why;
    }
    auto between = std::chrono::steady_clock::now();
    // A Ping naming no peer of the cluster answers all the same: only the round trip counts.
    if (!calls.call(ping, {std::optional<std::u16string>(u"bench")}, &status)) out.problem = "remote Ping failed";
    out.message.push_back(bench::microseconds(between - start));
    out.ping.push_back(bench::microseconds(std::chrono::steady_clock::now() - between));
  }
  return out;
}

// Build, then the ServerChanged entry in process: no transport.
std::vector<double> inProcess(bench::LbBenchBalancer& balancer, Sender& sender, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::optional<std::u16string> text = sender.next();
    RuxString* xml = text ? newString(balancer.ctx, *text) : nullptr;
    Status status = xml ? balancer.processor->serverChanged(balancer.ctx, xml) : HQ_E_NOMEM;
    if (xml) hqRuxFreeString(balancer.ctx, xml);
    if (status != HQ_OK) return {};
    samples.push_back(bench::microseconds(std::chrono::steady_clock::now() - start));
  }
  return samples;
}

void printFigures(const char* what, const hqbench::Figures& f) {
  std::printf("%s: %.0f/s, p50 %.1f µs, p99 %.1f µs\n", what, 1e6 / f.median, f.median, f.upper);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));

  bench::LbBenchBalancer balancer("Bench", "A5HT0003.BENCH", clusterSpecs());
  if (!balancer.problem.empty()) {
    std::fprintf(stderr, "bench_peer_messages: %s\n", balancer.problem.c_str());
    return 1;
  }
  LbCluster* cluster = balancer.processor->clusters[0];
  Sender sender(balancer, static_cast<LbConnInst*>(cluster->instances->value));

  // A warm-up round before anything is timed; an even count leaves the instance's count at 0.
  Remote warm = remoteCalls(balancer, sender, rounds / 10 * 2 + 2);
  if (!warm.problem.empty()) {
    std::fprintf(stderr, "bench_peer_messages: %s\n", warm.problem.c_str());
    return 1;
  }
  Remote remote = remoteCalls(balancer, sender, rounds);
  std::vector<double> local = inProcess(balancer, sender, rounds);
  if (!remote.problem.empty() || local.empty()) {
    std::fprintf(stderr, "bench_peer_messages: %s\n",
                 remote.problem.empty() ? "ServerChanged in process failed" : remote.problem.c_str());
    return 1;
  }
  const hqbench::Figures message = hqbench::figures(remote.message, 0.99);
  const hqbench::Figures ping = hqbench::figures(remote.ping, 0.99);
  const hqbench::Figures entry = hqbench::figures(local, 0.99);
  printFigures("peer message round trip (build, ServerChanged, parse, apply)", message);
  printFigures("remote Ping on the same connection", ping);
  std::printf("ratio peer message/Ping: p50 %.2f, p99 %.2f\n", message.median / ping.median, message.upper / ping.upper);
  printFigures("peer message in process (build, ServerChanged entry, no transport)", entry);
  return 0;
}
