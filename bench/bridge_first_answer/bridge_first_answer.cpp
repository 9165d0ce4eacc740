// First answer of a freshly launched server: the time from a client's connect until the first
// byte of hqserver's greeting, with hqserver started for that very client by srvhatch (a Bridge
// request, the launch, the Connect Back and the hand-over), by srvhatch for a client that logs
// in over TLS (its password checked through PAM, its server run as its user), by xinetd and by
// systemd-socket-activate (hqserver --inetd), in the same run, taking turns. Each launcher is
// started by the bench on a private configuration and a free loopback port, and stopped at the
// end. Between two clients the launcher's servers are left to end and be reaped, untimed. The
// TLS + PAM row is broken down into its stages (login_breakdown.h), beside the PAM module's own
// cost measured in this process.
//
//   build/<tree>/bin/bench_bridge_first_answer [--count N]
//       [--ways srvhatch,tls-pam,xinetd,systemd] [--hqserver PATH] [--srvhatch PATH]
//       [--xinetd PATH] [--socket-activate PATH]
//   (an optimised build; srvhatch and hqserver beside this program by default; the TLS + PAM
//   row needs pam_pwdfile and the openssl command)
//
// The last line reads
//   srvhatch median A ms; srvhatch-tls-pam median B ms; xinetd median C ms;
//   systemd-socket-activate median D ms; srvhatch-tls-pam/srvhatch R1; srvhatch/xinetd R2;
//   srvhatch/systemd R3; srvhatch-tls-pam without PAM E ms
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
#include "bench/bridge_first_answer/login_breakdown.h"
#include "bench/bridge_first_answer/ways.h"
#include "bench/support/nearest_rank.h"

namespace {

using firstanswer::LauncherProcess;
using firstanswer::Way;

const char kUsage[] =
    "usage: bench_bridge_first_answer [--count N] [--ways LIST] [--hqserver PATH]\n"
    "                                 [--srvhatch PATH] [--xinetd PATH] [--socket-activate PATH]\n"
    "  --count N     clients of each way (default 200)\n"
    "  --ways LIST   some of srvhatch,tls-pam,xinetd,systemd (default all four)\n"
    "  --hqserver, --srvhatch  default: beside this program\n"
    "  --xinetd, --socket-activate  default: xinetd, systemd-socket-activate on the PATH or in /usr/sbin\n";

struct Settings {
  int count = 200;
  std::string ways = "srvhatch,tls-pam,xinetd,systemd";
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

// The ways the list names, in the fixed order srvhatch, tls-pam, xinetd, systemd.
bool chooseWays(const Settings& settings, std::vector<Way>* ways, std::string* error) {
  using Maker = bool (*)(const firstanswer::Programs&, Way*, std::string*);
  const std::pair<const char*, Maker> known[] = {{"srvhatch", firstanswer::srvhatchWay},
                                                 {"tls-pam", firstanswer::srvhatchLoginWay},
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
    *error = "--ways names some of srvhatch, tls-pam, xinetd, systemd, each once";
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

// A launcher, its clients' samples and, for the TLS + PAM way, their stages from its log.
struct Launched {
  Launched(const Way& way, const std::string& folder)
      : way(way), process(way.name, folder + "/" + way.name + ".log"), log(process.logFile()) {}
  const Way& way;
  LauncherProcess process;
  int idleChildren = 0;
  firstanswer::LogFollower log;
  std::vector<double> samples;
  std::vector<firstanswer::Stages> stages;
  bool brokenDown() const { return !way.caFile.empty(); }
};

// One client of a launcher, then its servers are left to end (untimed).
double oneClient(Launched& launched) {
  std::string error;
  firstanswer::ClientTimes times;
  launched.log.appended();  // what came before this client
  double elapsed = firstanswer::timeFirstAnswer(launched.way, &error, &times);
  if (elapsed >= 0 && !launched.process.awaitChildren(launched.idleChildren, std::chrono::seconds(10))) {
    error = "its server did not end after the client closed";
    elapsed = -1;
  }
  if (elapsed < 0) {
    std::fprintf(stderr, "%s: %s\n%s\n", launched.way.name.c_str(), error.c_str(),
                 launched.process.logTail().c_str());
    return elapsed;
  }
  firstanswer::Stages stages;
  if (launched.brokenDown() && firstanswer::loginStages(times, launched.log.appended(), &stages))
    launched.stages.push_back(stages);
  return elapsed;
}

// The median of `count` password checks of the login way in this process; negative when one
// was refused.
double pamAloneMedian(const Way& way, int count) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    double elapsed = firstanswer::timePamCheck(way);
    if (elapsed < 0) return -1;
    samples.push_back(elapsed);
  }
  return hqbench::figures(samples, 0.9).median;
}

// Each way's median, then the ratios to srvhatch's (the TLS + PAM way's over it, srvhatch's over
// the other launchers'), and the TLS + PAM way's median without the PAM module's own cost.
void printLastLine(const std::vector<Way>& ways, const std::vector<Figures>& results,
                   double withoutPam) {
  std::string line;
  size_t plain = ways.size();
  for (size_t i = 0; i < ways.size(); ++i) {
    char part[128];
    std::snprintf(part, sizeof part, "%s%s median %.3f ms", i ? "; " : "", ways[i].name.c_str(),
                  results[i].median);
    line += part;
    if (ways[i].name == "srvhatch") plain = i;
  }
  for (size_t i = 0; i < ways.size() && plain < ways.size(); ++i) {
    char part[128];
    if (i == plain) continue;
    if (!ways[i].caFile.empty())
      std::snprintf(part, sizeof part, "; %s/srvhatch %.2f", ways[i].name.c_str(),
                    results[i].median / results[plain].median);
    else
      std::snprintf(part, sizeof part, "; srvhatch/%s %.2f",
                    ways[i].name == "xinetd" ? "xinetd" : "systemd",
                    results[plain].median / results[i].median);
    line += part;
  }
  if (withoutPam >= 0) {
    char part[96];
    std::snprintf(part, sizeof part, "; srvhatch-tls-pam without PAM %.3f ms", withoutPam);
    line += part;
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

  std::vector<std::unique_ptr<Launched>> launched;
  for (const Way& way : ways) {
    if (stopAsked) return 1;
    launched.push_back(std::make_unique<Launched>(way, folder.path()));
    LauncherProcess& process = launched.back()->process;
    if (!process.start(way.command, way.port, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    // What runs while no client is served (the readiness probe's server may still be ending).
    process.awaitChildren(0, std::chrono::seconds(2));
    launched.back()->idleChildren = process.children();
    if (oneClient(*launched.back()) < 0) return 1;  // files cached
    launched.back()->stages.clear();
  }

  for (int round = 0; round < settings.count; ++round) {
    for (size_t turn = 0; turn < ways.size(); ++turn) {
      if (stopAsked) return 1;
      Launched& next = *launched[(turn + round) % ways.size()];  // each goes first in turn
      double elapsed = oneClient(next);
      if (elapsed < 0) return 1;
      next.samples.push_back(elapsed);
    }
  }
  for (auto& each : launched) each->process.stop();

  std::vector<Figures> results;
  double withoutPam = -1;
  for (const auto& each : launched) {
    results.push_back(hqbench::figures(each->samples, 0.9));
    const Figures& f = results.back();
    std::printf("%s: %d clients, min %.3f ms, median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                each->way.name.c_str(), settings.count, f.min, f.median, f.upper, f.max);
    if (!each->brokenDown()) continue;
    double pamAlone = pamAloneMedian(each->way, settings.count);
    if (pamAlone < 0) {
      std::fprintf(stderr, "%s: PAM refused the bench's own login\n", each->way.name.c_str());
      return 1;
    }
    firstanswer::printStages(each->way.name, each->stages, pamAlone, f.median);
    withoutPam = f.median - pamAlone;
  }
  printLastLine(ways, results, withoutPam);
  return 0;
}
