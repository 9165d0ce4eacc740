// First answer of a freshly launched server: the time from a client's connect until the first
// byte of hqserver's greeting, with hqserver started for that very client by srvhatch (a Bridge
// request, the launch, the Connect Back and the hand-over), by xinetd and by
// systemd-socket-activate (hqserver --inetd), in the same run, the three taking turns. Each
// launcher is started by the bench on a private configuration and a free loopback port, and
// stopped at the end. Between two clients the launcher's servers are left to end and be reaped,
// untimed.
//
//   build/<tree>/bin/bench_bridge_first_answer [--count N] [--ways srvhatch,xinetd,systemd]
//       [--hqserver PATH] [--srvhatch PATH] [--xinetd PATH] [--socket-activate PATH]
//   (an optimised build; srvhatch and hqserver beside this program by default)
//
// The last line reads
//   srvhatch median A ms; xinetd median B ms; systemd-socket-activate median C ms;
//   srvhatch/xinetd R1; srvhatch/systemd R2
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bridge_first_answer/first_answer.h"
#include "bench/bridge_first_answer/launcher_process.h"
#include "bench/bridge_first_answer/ways.h"
#include "bench/support/nearest_rank.h"

namespace {

using firstanswer::LauncherProcess;
using firstanswer::Way;

const char kUsage[] =
    "usage: bench_bridge_first_answer [--count N] [--ways LIST] [--hqserver PATH]\n"
    "                                 [--srvhatch PATH] [--xinetd PATH] [--socket-activate PATH]\n"
    "  --count N     clients of each way (default 200)\n"
    "  --ways LIST   some of srvhatch,xinetd,systemd (default all three)\n"
    "  --hqserver, --srvhatch  default: beside this program\n"
    "  --xinetd, --socket-activate  default: xinetd, systemd-socket-activate on the PATH or in /usr/sbin\n";

struct Settings {
  int count = 200;
  std::string ways = "srvhatch,xinetd,systemd";
  firstanswer::Programs programs;
};

std::string besideThisProgram(const char* name) {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return name;
  std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

// The program by name from the PATH, or from /usr/sbin (often not on a user's PATH).
std::string systemProgram(const char* name) {
  std::string sbin = std::string("/usr/sbin/") + name;
  return access(sbin.c_str(), X_OK) == 0 ? sbin : name;
}

bool parseSettings(int argc, char** argv, Settings* settings) {
  firstanswer::Programs& p = settings->programs;
  p.hqserver = besideThisProgram("hqserver");
  p.srvhatch = besideThisProgram("srvhatch");
  p.xinetd = systemProgram("xinetd");
  p.socketActivate = "systemd-socket-activate";
  if (argc % 2 == 0) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--count") settings->count = std::atoi(value.c_str());
    else if (option == "--ways") settings->ways = value;
    else if (option == "--hqserver") p.hqserver = value;
    else if (option == "--srvhatch") p.srvhatch = value;
    else if (option == "--xinetd") p.xinetd = value;
    else if (option == "--socket-activate") p.socketActivate = value;
    else return false;
  }
  return settings->count > 0;
}

// The ways the list names, in the fixed order srvhatch, xinetd, systemd.
bool chooseWays(const Settings& settings, std::vector<Way>* ways, std::string* error) {
  using Maker = bool (*)(const firstanswer::Programs&, Way*, std::string*);
  const std::pair<const char*, Maker> known[] = {{"srvhatch", firstanswer::srvhatchWay},
                                                 {"xinetd", firstanswer::xinetdWay},
                                                 {"systemd", firstanswer::socketActivateWay}};
  std::string list = "," + settings.ways + ",";
  size_t named = std::count(list.begin(), list.end(), ',') - 1;
  for (const auto& [name, make] : known) {
    if (list.find(std::string(",") + name + ",") == std::string::npos) continue;
    ways->emplace_back();
    if (!make(settings.programs, &ways->back(), error)) return false;
  }
  if (ways->empty() || ways->size() != named) {
    *error = "--ways names some of srvhatch, xinetd, systemd, each once";
    return false;
  }
  return true;
}

using hqbench::Figures;

// SIGINT or SIGTERM: the bench stops its launchers and ends, without figures. Blocking calls
// are interrupted (no SA_RESTART), so a client that waits gives up at once.
volatile sig_atomic_t stopAsked = 0;

void askStop(int) { stopAsked = 1; }

void stopOnSignals() {
  struct sigaction action {};
  action.sa_handler = askStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// A private folder, removed with what it holds.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/bridge-first-answer.XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One client of a launcher, then its servers are left to end (untimed).
double oneClient(const Way& way, const LauncherProcess& launcher, int idleChildren) {
  std::string error;
  double elapsed = firstanswer::timeFirstAnswer(way, &error);
  if (elapsed >= 0 && !launcher.awaitChildren(idleChildren, std::chrono::seconds(10))) {
    error = "its server did not end after the client closed";
    elapsed = -1;
  }
  if (elapsed < 0)
    std::fprintf(stderr, "%s: %s\n%s\n", way.name.c_str(), error.c_str(), launcher.logTail().c_str());
  return elapsed;
}

void printLastLine(const std::vector<Way>& ways, const std::vector<Figures>& results) {
  std::string line;
  for (size_t i = 0; i < ways.size(); ++i) {
    char part[128];
    std::snprintf(part, sizeof part, "%s%s median %.3f ms", i ? "; " : "", ways[i].name.c_str(),
                  results[i].median);
    line += part;
  }
  if (ways[0].name == "srvhatch") {
    for (size_t i = 1; i < ways.size(); ++i) {
      char part[128];
      std::snprintf(part, sizeof part, "; srvhatch/%s %.2f",
                    ways[i].name == "xinetd" ? "xinetd" : "systemd",
                    results[0].median / results[i].median);
      line += part;
    }
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parseSettings(argc, argv, &settings)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  stopOnSignals();
  Folder folder;
  if (folder.path().empty()) {
    std::perror("private folder");
    return 1;
  }
  settings.programs.folder = folder.path();
  std::string error;
  std::vector<Way> ways;
  if (!chooseWays(settings, &ways, &error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), kUsage);
    return 2;
  }

  std::vector<std::unique_ptr<LauncherProcess>> launchers;
  std::vector<int> idleChildren;
  for (const Way& way : ways) {
    if (stopAsked) return 1;
    launchers.push_back(std::make_unique<LauncherProcess>(way.name, folder.path() + "/" + way.name + ".log"));
    if (!launchers.back()->start(way.command, way.port, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // What runs while no client is served (the readiness probe's server may still be ending).
    launchers.back()->awaitChildren(0, std::chrono::seconds(2));
    idleChildren.push_back(launchers.back()->children());
    if (oneClient(way, *launchers.back(), idleChildren.back()) < 0) return 1;  // files cached
  }

  std::vector<std::vector<double>> samples(ways.size());
  for (int round = 0; round < settings.count; ++round) {
    for (size_t turn = 0; turn < ways.size(); ++turn) {
      if (stopAsked) return 1;
      size_t which = (turn + round) % ways.size();  // each goes first in turn
      double elapsed = oneClient(ways[which], *launchers[which], idleChildren[which]);
      if (elapsed < 0) return 1;
      samples[which].push_back(elapsed);
    }
  }
  for (auto& launcher : launchers) launcher->stop();

  std::vector<Figures> results;
  for (size_t i = 0; i < ways.size(); ++i) {
    results.push_back(hqbench::figures(samples[i], 0.9));
    const Figures& f = results.back();
    std::printf("%s: %d clients, min %.3f ms, median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                ways[i].name.c_str(), settings.count, f.min, f.median, f.upper, f.max);
  }
  printLastLine(ways, results);
  return 0;
}
