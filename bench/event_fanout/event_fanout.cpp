// Fan-out of one event to remote subscribers: the time from firing ServerStart on a served
// ServerHatcher component until the last of its subscribers has the event in its handler, with
// 1 and with 7 subscribers (each on a remote-call connection of its own over a local socket pair,
// served by the runtime, subscribed through the client proxy as hqcall --events is). Beside it,
// in the same run, a plain send of the same bytes (the event frame as the runtime writes it) by
// one thread to as many local socket pairs, each read by a thread of its own. The firing thread
// is not a host task, so every sink's call goes through the source's queue.
//
//   build/<tree>/bin/bench_event_fanout [--count N]   (an optimised build)
//
// The last line reads
//   1 subscriber: events median A us, plain B us, ratio R1; 7 subscribers: ... ratio R7
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/event_fanout/plain_fanout.h"
#include "bench/event_fanout/served_events.h"
#include "bench/support/nearest_rank.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "platform/kernel/kernel_factory.h"
#include "platform/rux/wire/frame.h"
#include "platform/rux/wire/frame_bodies.h"
#include "runtime/frame/module_frame.h"

namespace {

using namespace hq;

const char kUsage[] =
    "usage: bench_event_fanout [--count N]\n"
    "  --count N   firings of each way and subscriber count (default 1000)\n";

constexpr size_t kSubscriberCounts[] = {1, 7};
constexpr int kTurn = 100;  // firings of one way before the other takes its turn
constexpr RuxUuid kServer = ruxUuidFromText("6F9619FF-8B86-D011-B42D-00C04FC964FF");

bool parseCount(int argc, char** argv, int* count) {
  if (argc == 1) return true;
  if (argc != 3 || std::string(argv[1]) != "--count") return false;
  *count = std::atoi(argv[2]);
  return *count > 0;
}

// ServerStart's event frame as a subscriber's connection receives it.
std::vector<uint8_t> serverStartFrame() {
  wire::Frame frame{wire::kFrameEvent, 0, {}};
  wire::encodeBody(wire::Event{1, 5, {{RUX_ARG_UUID, kServer}}}, &frame.body);
  std::vector<uint8_t> bytes;
  wire::writeFrame(frame, &bytes);
  return bytes;
}

// Samples of one way, after one untimed firing; empty when a firing failed.
template <typename Way>
std::vector<double> sample(Way& way, int count) {
  std::vector<double> samples;
  if (way.once() < 0) return samples;
  for (int i = 0; i < count; ++i) {
    double elapsed = way.once();
    if (elapsed < 0) return {};
    samples.push_back(elapsed);
  }
  return samples;
}

void printFigures(const char* way, size_t subscribers, const hqbench::Figures& f) {
  std::printf("%s, %zu subscriber%s: min %.1f us, median %.1f us, p99 %.1f us, max %.1f us\n", way,
              subscribers, subscribers == 1 ? "" : "s", f.min, f.median, f.upper, f.max);
}

// Both ways with this many subscribers, taking turns by hundreds so that both see the same
// machine; their figures printed, the summary's part in *part. False with *error saying why.
bool measure(size_t subscribers, int count, std::string* part, std::string* error) {
  eventfanout::ServedEvents served;
  if (!served.start(subscribers, error)) return false;
  eventfanout::PlainFanout plain(subscribers, serverStartFrame());
  std::vector<double> eventSamples, plainSamples;
  for (int done = 0; done < count; done += kTurn) {
    std::vector<double> some = sample(served, std::min(kTurn, count - done));
    std::vector<double> base = sample(plain, std::min(kTurn, count - done));
    if (some.empty() || base.empty()) {
      *error = "a firing did not reach every reader";
      return false;
    }
    eventSamples.insert(eventSamples.end(), some.begin(), some.end());
    plainSamples.insert(plainSamples.end(), base.begin(), base.end());
  }
  hqbench::Figures e = hqbench::figures(eventSamples, 0.99);
  hqbench::Figures p = hqbench::figures(plainSamples, 0.99);
  printFigures("events", subscribers, e);
  printFigures("plain send", subscribers, p);
  char text[160];
  std::snprintf(text, sizeof text, "%zu subscriber%s: events median %.1f us, plain %.1f us, ratio %.2f",
                subscribers, subscribers == 1 ? "" : "s", e.median, p.median, e.median / p.median);
  *part = text;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  if (!parseCount(argc, argv, &count)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  KernelConfig config;
  config.rootLevel = LOG_OFF;
  KernelHandle kernel = createHostKernel(config);
  if (!kernel) {
    std::fputs("no kernel\n", stderr);
    return 1;
  }
  hqKernel = kernel.get();
  std::string summary, part, error;
  for (size_t subscribers : kSubscriberCounts) {
    if (!measure(subscribers, count, &part, &error)) break;
    summary += (summary.empty() ? "" : "; ") + part;
  }
  hqKernel = nullptr;
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", summary.c_str());
  return 0;
}
