/*
 * Builds the sinfo command, reads its lines into SlurmNode records and picks from them the
 * candidate hosts that can take work. The reader refuses the whole listing at the first bad line
 * and replaces the caller's vector only after the last one. The choice looks each candidate up by
 * its lowercased name, filters by state, feature and idle CPUs, then sorts. Reading and choosing
 * share the same lowercasing, so a name that counts as a duplicate in one does so in the other.
 */
#include "platform/extensions/hqegrid/node_listing.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "platform/extensions/hqegrid/grid_settings.h"

namespace hq {
namespace {

// A node listing far larger than any cluster's is refused rather than held.
constexpr size_t kMostNodes = 100000;

// Changes A to Z only and ignores the process locale, so comparisons do not vary with it.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Splits at `separator`, each piece trimmed; empty pieces are kept.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  // "a,,b" gives three pieces and an empty text gives one empty piece. The callers rely on this to
  // count fields and must handle empty pieces themselves. The views point into `text`.
  std::vector<std::string_view> found;
  while (true) {
    size_t end = text.find(separator);
    found.push_back(gridTrimmed(text.substr(0, end)));
    if (end == std::string_view::npos) return found;
    text.remove_prefix(end + 1);
  }
}

bool isName(std::string_view text) {
  // Commas are refused because they separate both the features in a line and the hosts in the
  // answer.
  return !text.empty() && text.size() <= 255 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c != ',' && c != 0x7f; });
}

// The states in which a node takes jobs, in sinfo's long and short words. Anything else (down,
// drained, draining, fail, failing, maint, reserved, future, unknown...) and any state with a flag
// after the word ("idle*": not responding, "idle~": powered off, "idle#": powering up, "idle@":
// reboot pending...) does not.
bool stateTakesJobs(std::string_view state) {
  for (std::string_view word : {"idle", "mixed", "mix", "allocated", "alloc", "completing", "comp"})
    if (sameText(state, word)) return true;
  return false;
}

bool readNumber(std::string_view text, uint32_t* value) {
  // Nine digits are at most 999999999, which fits uint32_t. The check on `end` refuses a number
  // with text behind it, such as "12k".
  if (text.empty() || text.size() > 9) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

const char* readLine(std::string_view line, SlurmNode* node) {
  std::vector<std::string_view> fields = pieces(line, '|');
  // The closing bar makes a fifth, empty piece: "n1|idle|0/4/0/4|gpu|" splits into four fields and
  // "". A line without that bar, or with a field too many, is refused.
  if (fields.size() != 5 || !fields[4].empty()) return "a node line is not NAME|STATE|CPUS|FEATURES|";
  if (!isName(fields[0])) return "a node has no name, or one with a blank or comma";
  if (fields[1].empty()) return "a node has no state";
  std::vector<std::string_view> cpus = pieces(fields[2], '/');
  uint32_t counts[4];
  if (cpus.size() != 4) return "a node's CPUs are not ALLOCATED/IDLE/OTHER/TOTAL";
  for (int i = 0; i < 4; ++i)
    if (!readNumber(cpus[size_t(i)], &counts[i])) return "a node's CPU count is no number";
  node->name = std::string(fields[0]);
  node->up = stateTakesJobs(fields[1]);
  // The second count is the idle one: "3/1/0/4" leaves 1 free CPU of 4. The other counts are
  // checked as numbers but not kept.
  node->freeCpus = counts[1];
  node->features.clear();
  // A node without features is valid and keeps an empty list; it then matches only a query that
  // names no resource.
  if (fields[3] == "(null)" || fields[3].empty()) return nullptr;
  for (std::string_view feature : pieces(fields[3], ',')) {
    if (!isName(feature)) return "a node's feature list has an empty or blank feature";
    node->features.emplace_back(feature);
  }
  return nullptr;
}

bool offers(const SlurmNode& node, std::string_view resource) {
  if (resource.empty()) return true;
  return std::any_of(node.features.begin(), node.features.end(),
                     [&](const std::string& feature) { return sameText(feature, resource); });
}

}  // namespace

std::vector<std::string> nodeListingArguments(const std::string& partition) {
  // These columns and bars are the shape readLine checks, so a change here needs one there.
  std::vector<std::string> argv = {"sinfo", "--noheader", "--Node", "--format=%N|%T|%C|%f|"};
  if (!partition.empty()) argv.push_back("--partition=" + partition);
  return argv;
}

const char* readNodeLines(std::string_view answer, std::vector<SlurmNode>* nodes) {
  std::vector<SlurmNode> read;
  std::unordered_set<std::string> names;
  for (std::string_view line : pieces(answer, '\n')) {
    if (line.empty()) continue;
    SlurmNode node;
    if (const char* why = readLine(line, &node)) return why;
    // The first line of a node wins. Repeats are skipped before the limit is tested, so a node in
    // several partitions counts once, though each of its lines must still be well formed.
    if (!names.insert(lowered(node.name)).second) continue;
    if (read.size() == kMostNodes) return "the listing names more than 100000 nodes";
    read.push_back(std::move(node));
  }
  *nodes = std::move(read);
  return nullptr;
}

std::string hostsThatCanRun(const std::vector<SlurmNode>& nodes, std::string_view candidates,
                            std::string_view resource, bool ignoreFull) {
  struct Fit {
    std::string_view host;
    uint32_t freeCpus;
  };
  std::unordered_map<std::string, const SlurmNode*> byName;
  // The map points into `nodes`, which must not change during the call; emplace keeps the first of
  // two names equal but for case.
  for (const SlurmNode& node : nodes) byName.emplace(lowered(node.name), &node);
  std::vector<Fit> fits;
  std::unordered_set<std::string> seen;
  for (std::string_view host : pieces(candidates, ',')) {
    std::string name = lowered(host);
    // The empty test comes first, so stray commas such as "a,,b" drop out. A name counts as seen
    // even if its node is rejected below.
    if (host.empty() || !seen.insert(name).second) continue;
    auto found = byName.find(name);
    const SlurmNode* node = found == byName.end() ? nullptr : found->second;
    // An unknown host is passed over like a node that is down, not reported. `ignoreFull` lifts
    // only the idle CPU test; state and feature still apply.
    if (!node || !node->up || !offers(*node, resource) || (!ignoreFull && node->freeCpus == 0)) continue;
    fits.push_back({host, node->freeCpus});
  }
  // Candidates with 1, 2 and 4 idle CPUs come out as 4, 2, 1. The sort must be stable to keep
  // equal hosts in the caller's order.
  std::stable_sort(fits.begin(), fits.end(), [](const Fit& a, const Fit& b) { return a.freeCpus > b.freeCpus; });
  std::string joined;
  for (const Fit& fit : fits) {
    if (!joined.empty()) joined += ',';
    joined += fit.host;
  }
  return joined;
}

}  // namespace hq
