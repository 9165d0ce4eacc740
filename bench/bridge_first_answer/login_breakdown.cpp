/*
 * Splits one client's waiting time into stages by subtracting neighbouring time stamps, then sums
 * up many clients as one median per stage. LogFollower supplies the log text added since its
 * previous call. loginStages starts from the server's process ID in such text, learns the child
 * number there, and finds the later lines by that number. Client times and log stamps are
 * subtracted from each other, so both must count milliseconds from the epoch.
 */
#include "bench/bridge_first_answer/login_breakdown.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "bench/support/nearest_rank.h"

namespace firstanswer {

namespace {

constexpr double kMissing = -1;

// The stamp a log line starts with, "2025-01-02T03:04:05.678Z", in milliseconds since the epoch.
double lineStamp(const std::string& log, size_t lineStart) {
  struct tm utc {};
  int millis = 0;
  // All seven numbers must be read, so a line without a full stamp gives kMissing, not a partial
  // date.
  if (std::sscanf(log.c_str() + lineStart, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis) != 7)
    return kMissing;
  // struct tm counts years from 1900 and months from 0: 2025-01 becomes 125 and 0. timegm takes
  // the fields as UTC, whatever the local time zone.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return double(timegm(&utc)) * 1000 + millis;
}

size_t lineStartOf(const std::string& log, size_t at) {
  size_t newline = log.rfind('\n', at);
  return newline == std::string::npos ? 0 : newline + 1;
}

// The stamp of the first line from `from` on that holds `text`; its place in *at.
double stampOf(const std::string& log, const std::string& text, size_t from, size_t* at = nullptr) {
  size_t found = log.find(text, from);
  if (found == std::string::npos) return kMissing;
  if (at) *at = found;
  return lineStamp(log, lineStartOf(log, found));
}

// The stamp of the last line before `before` that holds `text`.
double lastStampBefore(const std::string& log, const std::string& text, size_t before) {
  size_t found = log.rfind(text, before);
  return found == std::string::npos ? kMissing : lineStamp(log, lineStartOf(log, found));
}

}  // namespace

bool loginStages(const ClientTimes& times, const std::string& log, Stages* stages) {
  size_t startedAt = 0;
  double started = stampOf(log, "Server process " + std::to_string(times.server) + " started", 0, &startedAt);
  // Skipping the 7 characters of "(child " leaves the number: "(child 12)" gives "Child 12".
  size_t childAt = log.find("(child ", startedAt);
  if (started == kMissing || childAt == std::string::npos) return false;
  std::string child = "Child " + std::to_string(std::atoi(log.c_str() + childAt + 7));
  // The launch line precedes the started line, so the nearest one above it is taken.
  double launched = lastStampBefore(log, "[0x80bfc316]", startedAt);
  // The space after the number keeps "Child 1" from matching "Child 12".
  double back = stampOf(log, child + " connected back.", startedAt);
  double took = stampOf(log, child + " took its client.", startedAt);
  double registered = stampOf(log, child + " is registered.", startedAt);
  // On failure *stages is left untouched. With connecting 1000, secured 1004 and launched 1010,
  // the first two stages are 4 and 6 ms.
  if (launched == kMissing || back == kMissing || took == kMissing) return false;
  *stages = {times.secured - times.connecting, launched - times.secured, started - launched,
             back - started, took - back, times.answered - took,
             registered == kMissing ? kMissing : registered - took};
  return true;
}

std::string LogFollower::appended() {
  std::ifstream file(path_, std::ios::binary);
  file.seekg(at_);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Advances by the bytes actually read, so text written later comes with the next call; a file
  // that cannot be opened yields nothing and keeps the position.
  at_ += (long long)text.size();
  return text;
}

void printStages(const std::string& name, const std::vector<Stages>& clients, double pamAlone,
                 double firstAnswer) {
  std::string line = name + " breakdown, medians of " + std::to_string(clients.size()) + " clients:";
  // Each stage has its own median, so the printed figures need not add up to the first answer's.
  for (size_t stage = 0; stage < kStageNames.size(); ++stage) {
    std::vector<double> values;
    for (const Stages& client : clients)
      if (client[stage] != kMissing) values.push_back(client[stage]);
    char part[128];
    if (values.empty())
      std::snprintf(part, sizeof part, "%s %s not seen", stage ? ";" : "", kStageNames[stage]);
    else
      std::snprintf(part, sizeof part, "%s %s %.1f ms%s", stage ? ";" : "", kStageNames[stage],
                    hqbench::figures(values, 0.9).median,
                    values.size() < clients.size()
                        ? (" (" + std::to_string(values.size()) + " clients)").c_str()
                        : "");
    line += part;
  }
  std::printf("%s\n", line.c_str());
  std::printf("%s: PAM module alone median %.3f ms; first answer without it %.3f ms\n", name.c_str(),
              pamAlone, firstAnswer - pamAlone);
}

}  // namespace firstanswer
