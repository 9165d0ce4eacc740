// One placement decision of the load-balancing processor on a cluster of 100, 1,000 and 10,000
// members, all running (no launch), in process through its GetRedirectInstance entry: for the
// most-recently-used algorithm (hqpickrecent) and the least-recently-used one (hqpickoldest). The
// anchor, in the same run, is a least-connections pick over as many members written here (the
// fewest active connections, ties taken in turn, as HAProxy's leastconn does). The last line
// gives each algorithm's growth from 100 members (10 and 100 are linear growth), and each size's
// load: the processor's start on the cluster (its query and the model's build). Then
// GetRedirectInstance on 100 members through the remote-call transport on a local socket pair,
// beside a bare Ping on the same connection.
//
// The processor is the module hqbalancer, loaded by name and started as the Server Hatcher starts
// it (load mode 1, the metaserver's query engine answering in this process); the algorithms are
// loaded by name too. Each decision names all of the cluster's instances as its candidates, as a
// Bridge client's hatcher does. Times are wall-clock per call; the figures are medians (p50) and
// p99 by the nearest rank. A larger cluster gets proportionally fewer rounds (at least 200).
//
//   build/<tree>/bin/bench_placement [--rounds N] [--members M]   (an optimised build)
//
// --members M places on M members alone, without the remote calls: a run to profile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balancer/model/records/lb_records.h"
#include "balancer/processor/lb_processor.h"
#include "bench/support/lb_bench_balancer.h"
#include "bench/support/lb_bench_clusters.h"
#include "bench/support/least_connections.h"
#include "bench/support/nearest_rank.h"
#include "bench/support/socket_pair_calls.h"
#include "bench/support/timed_rounds.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "platform/rux/transport/class_proxy.h"
#include "runtime/frame/module_frame.h"

namespace {

using namespace hq;

constexpr int kSizes[] = {100, 1000, 10000};
constexpr char kRepository[] = "Bench";
constexpr char kHatcher[] = "A5HT0001.BENCH";

struct ClusterKind {
  const char* id;
  const char* algorithm;
};
constexpr ClusterKind kMru{"A5LS0001.MRU", "hqpickrecent"}, kLru{"A5LS0002.LRU", "hqpickoldest"};

using bench::utf16;

// The processor started on one cluster of the kind with members servers (a processor of its own:
// the metadata server answers one load query of at most a few megabytes), and one decision
// through its entry.
class Placement : public bench::LbBenchBalancer {
 public:
  Placement(const ClusterKind& kind, int members)
      : LbBenchBalancer(kRepository, kHatcher, {bench::lbBenchCluster(kind.id, kind.algorithm, "A5SV0001.", members)}) {}

  // One decision through the processor's entry; false when it fails.
  bool place(int c = 0) {
    RuxString* server = nullptr;
    RuxString* host = nullptr;
    int32_t port = 0;
    Status status = processor->getRedirectInstance(ctx, clusterId(c), available(c), &server, &host, &port);
    if (server) hqRuxFreeString(ctx, server);
    if (host) hqRuxFreeString(ctx, host);
    return status == HQ_OK && port > 0;
  }
};

// The serving side of the LoadBalance interface (one object per interface version asked for) on
// the transport: GetRedirectInstance and Ping run the processor's entries on the call's values,
// as a served call does.
class ServedLoadBalance final : public transport::RemoteObject {
 public:
  ServedLoadBalance(Placement& placement, const transport::ProxyMethod& redirect, const transport::ProxyMethod& ping,
                    const RuxUuid& iid)
      : placement_(placement), redirectMethod_(redirect), pingMethod_(ping),
        redirect_(iid == redirect.interface().iid ? int(redirect.index) : -1),
        ping_(iid == ping.interface().iid ? int(ping.index) : -1) {}

  Status invoke(transport::RemoteConnection&, uint16_t method, const std::vector<wire::CallValue>& args,
                wire::Reply* reply) override {
    CallCtx* ctx = placement_.ctx;
    RuxString* first = stringOf(ctx, args.at(0).data);
    if (int(method) == ping_) {
      reply->status = placement_.processor->ping(ctx, first);
      hqRuxFreeString(ctx, first);
      return HQ_OK;
    }
    if (int(method) != redirect_) {
      hqRuxFreeString(ctx, first);
      return HQ_E_RUX_NO_METHOD;
    }
    std::vector<RuxString*> names = stringsOf(ctx, args.at(1).data);
    RuxArray available{names.size(), names.data(), RUX_ARRAY_STRING};
    RuxString* server = nullptr;
    RuxString* host = nullptr;
    int32_t port = 0;
    reply->status = placement_.processor->getRedirectInstance(ctx, first, &available, &server, &host, &port);
    reply->outputs.push_back({RUX_ARG_STRING_OUT, textOf(server)});
    reply->outputs.push_back({RUX_ARG_STRING_OUT, textOf(host)});
    reply->outputs.push_back({RUX_ARG_I32_OUT, port});
    for (RuxString* text : {first, server, host})
      if (text) hqRuxFreeString(ctx, text);
    for (RuxString* name : names) hqRuxFreeString(ctx, name);
    return HQ_OK;
  }
  std::shared_ptr<RemoteObject> query(const RuxUuid& iid) override {
    return std::make_shared<ServedLoadBalance>(placement_, redirectMethod_, pingMethod_, iid);
  }

 private:
  static RuxString* newString(CallCtx* ctx, const std::u16string& text) {
    RuxString* out = nullptr;
    hqRuxNewString(ctx, uint32_t(text.size()), &out);
    std::copy(text.begin(), text.end(), out->text());
    return out;
  }
  static RuxString* stringOf(CallCtx* ctx, const wire::WireData& data) {
    const auto& text = std::get<std::optional<std::u16string>>(data);
    return text ? newString(ctx, *text) : nullptr;
  }
  static std::vector<RuxString*> stringsOf(CallCtx* ctx, const wire::WireData& data) {
    std::vector<RuxString*> out;
    const auto& elements = std::get<std::optional<wire::WireElements>>(data);
    if (!elements) return out;
    for (const std::u16string& text : std::get<std::vector<std::u16string>>(*elements))
      out.push_back(newString(ctx, text));
    return out;
  }
  static std::optional<std::u16string> textOf(const RuxString* text) {
    if (!text) return std::nullopt;
    return std::u16string(text->text(), text->units());
  }

  Placement& placement_;
  transport::ProxyMethod redirectMethod_, pingMethod_;
  int redirect_, ping_;  // the methods' indexes in this object's interface, -1 when not in it
};

struct Remote {
  std::vector<double> redirect, ping;
  std::string problem;
};

// GetRedirectInstance on the MRU cluster and Ping, alternated on one connection.
Remote remoteCalls(Placement& placement, int rounds) {
  Remote out;
  transport::ProxyMethod redirect, ping;
  if (transport::findProxyMethod(kServerHatcherClass, "GetRedirectInstance", "LoadBalance", &redirect, &out.problem) ||
      transport::findProxyMethod(kServerHatcherClass, "Ping", "LoadBalance", &ping, &out.problem))
    return out;
  bench::SocketPairCalls calls(std::make_shared<ServedLoadBalance>(placement, redirect, ping, redirect.interface().iid),
                               redirect.interface().iid);
  if (!calls.problem.empty()) {
    out.problem = calls.problem;
    return out;
  }
  std::vector<std::u16string> names;
  const RuxArray* available = placement.available(0);
  for (uint64_t i = 0; i < available->count; ++i)
    names.emplace_back(available->strings()[i]->text(), available->strings()[i]->units());
  const RuxString* id = placement.clusterId(0);
  const std::u16string clusterId(id->text(), id->units());
  for (int i = 0; i < rounds && out.problem.empty(); ++i) {
    uint32_t status = 0;
    auto start = std::chrono::steady_clock::now();
    if (!calls.call(redirect, {std::optional<std::u16string>(clusterId), std::optional<wire::WireElements>(names)},
                    &status) ||
        status != HQ_OK)
      out.problem = "remote GetRedirectInstance failed";
    auto between = std::chrono::steady_clock::now();
    // A Ping naming no peer of the cluster answers all the same: only the round trip counts.
    if (!calls.call(ping, {std::optional<std::u16string>(u"bench")}, &status)) out.problem = "remote Ping failed";
    out.redirect.push_back(bench::microseconds(between - start));
    out.ping.push_back(bench::microseconds(std::chrono::steady_clock::now() - between));
  }
  return out;
}

// The in-process figures of one cluster size: MRU, LRU and the anchor.
struct SizeFigures {
  int members = 0;
  hqbench::Figures mru, lru, least;
  double mruLoadMs = 0, lruLoadMs = 0;
};

// The placements of one kind on members; empty when the processor does not start or a placement
// fails (said on stderr). *loadMs: the processor's start.
std::vector<double> placements(const ClusterKind& kind, int members, int rounds, double* loadMs) {
  Placement placement(kind, members);
  if (!placement.problem.empty()) {
    std::fprintf(stderr, "bench_placement: %s\n", placement.problem.c_str());
    return {};
  }
  *loadMs = placement.startMs;
  // A warm-up round before anything is timed.
  bench::timed(rounds / 10 + 1, [&] { return placement.place(); });
  return bench::timed(rounds, [&] { return placement.place(); });
}

bool measure(int members, int rounds, SizeFigures* out) {
  const int scaled = std::max(200, int(int64_t(rounds) * kSizes[0] / members));
  out->members = members;
  std::vector<double> mru = placements(kMru, members, scaled, &out->mruLoadMs);
  std::vector<double> lru = placements(kLru, members, scaled, &out->lruLoadMs);
  if (mru.empty() || lru.empty()) return false;
  out->mru = hqbench::figures(mru, 0.99);
  out->lru = hqbench::figures(lru, 0.99);
  out->least = hqbench::figures(bench::leastConnectionsSamples(scaled, members), 0.99);
  return true;
}

// The remote calls' figures on 100 members; false when the processor does not start.
bool printRemote(int rounds) {
  Placement placement(kMru, kSizes[0]);
  if (!placement.problem.empty()) {
    std::fprintf(stderr, "bench_placement: %s\n", placement.problem.c_str());
    return false;
  }
  Remote remote = remoteCalls(placement, rounds);
  if (remote.problem.empty()) {
    const hqbench::Figures redirect = hqbench::figures(remote.redirect, 0.99);
    const hqbench::Figures ping = hqbench::figures(remote.ping, 0.99);
    std::printf("remote GetRedirectInstance (100 members, MRU): p50 %.1f µs, p99 %.1f µs\n", redirect.median,
                redirect.upper);
    std::printf("remote Ping on the same connection: p50 %.1f µs, p99 %.1f µs\n", ping.median, ping.upper);
    std::printf("ratio GetRedirectInstance/Ping: p50 %.2f, p99 %.2f\n", redirect.median / ping.median,
                redirect.upper / ping.upper);
  } else {
    std::printf("remote calls skipped: %s\n", remote.problem.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20000;
  std::vector<int> members(std::begin(kSizes), std::end(kSizes));
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--members") == 0) members = {std::max(1, std::atoi(argv[++i]))};
  }

  std::vector<SizeFigures> sizes(members.size());
  for (size_t s = 0; s < sizes.size(); ++s) {
    if (!measure(members[s], rounds, &sizes[s])) {
      std::fprintf(stderr, "bench_placement: a placement failed\n");
      return 1;
    }
  }
  if (sizes.size() > 1 && !printRemote(rounds / 4 + 1)) return 1;
  for (const SizeFigures& f : sizes) {
    std::printf("in process %d members, p99: mru %.2f µs, lru %.2f µs, leastconn %.3f µs\n", f.members,
                f.mru.upper, f.lru.upper, f.least.upper);
    std::printf("placement %d members: mru %.2f µs, lru %.2f µs, leastconn %.3f µs; ratio mru/leastconn %.0f, "
                "lru/leastconn %.0f\n",
                f.members, f.mru.median, f.lru.median, f.least.median, f.mru.median / f.least.median,
                f.lru.median / f.least.median);
  }
  for (const SizeFigures& f : sizes)
    std::printf("load %d members: mru %.1f ms, lru %.1f ms\n", f.members, f.mruLoadMs, f.lruLoadMs);
  if (sizes.size() < std::size(kSizes)) return 0;
  const SizeFigures& base = sizes.front();
  std::printf("growth from %d members (p50): mru x%.1f at %d, x%.1f at %d; lru x%.1f at %d, x%.1f at %d\n",
              base.members, sizes[1].mru.median / base.mru.median, sizes[1].members,
              sizes[2].mru.median / base.mru.median, sizes[2].members, sizes[1].lru.median / base.lru.median,
              sizes[1].members, sizes[2].lru.median / base.lru.median, sizes[2].members);
  return 0;
}
