/*
 * Runs sinfo within a time bound and turns its node listing into answers about which candidate
 * hosts can take work. Opening a session converts the request's texts, fixes the bound and reads
 * the nodes once; when that read succeeds the session gets a HostListing, whose thread repeats the
 * read through the same listNodes. A query takes the newest listing from it, filters it and hands
 * out a UTF-16 copy that freeHosts releases. The session's partition and bound are set before that
 * thread starts and are not changed here afterwards, so listNodes reads them without a lock.
 */
#include "platform/extensions/hqegrid/host_query.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "platform/extensions/hqegrid/grid_job.h"
#include "platform/extensions/hqegrid/grid_jobs.h"
#include "platform/extensions/hqegrid/grid_settings.h"
#include "platform/extensions/hqels/launch_text.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

constexpr std::chrono::milliseconds kLongestBound = std::chrono::seconds(kGridLongestTimeOutSeconds);

// Null text counts as empty whatever its length says; false means only that a given text did not
// convert.
bool utf8OrEmpty(const char16_t* text, uint64_t length, std::string* out) {
  out->clear();
  return !text || launchTextToUtf8({text, size_t(length)}, out);
}

std::chrono::milliseconds boundOf(const GridSessionRequest& request) {
  using std::chrono::milliseconds;
  // Milliseconds win over seconds, and 0 means not given: 1500 ms beside 60 s gives 1500 ms, while
  // 7200 s alone is cut to the hour.
  if (request.timeOutMilliseconds) return std::min(milliseconds(request.timeOutMilliseconds), kLongestBound);
  if (request.timeOutSeconds)
    return std::min(milliseconds(std::chrono::seconds(request.timeOutSeconds)), kLongestBound);
  return std::chrono::seconds(kGridDefaultTimeOutSeconds);
}

// "ignoreFull=1" among the comma-separated options (the key in any case, blanks around it and
// its value dropped); the last ignoreFull given holds.
bool asksIgnoreFull(std::string_view options) {
  bool ignoreFull = false;
  while (!options.empty()) {
    size_t end = options.find(',');
    std::string_view option = options.substr(0, end);
    // The comma goes with its option; the last option has none, so the whole rest is dropped and
    // the loop ends.
    options.remove_prefix(end == std::string_view::npos ? options.size() : end + 1);
    size_t equals = option.find('=');
    if (equals == std::string_view::npos) continue;
    auto trim = [](std::string_view text) {
      size_t first = text.find_first_not_of(" \t");
      return first == std::string_view::npos ? std::string_view()
                                             : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    };
    std::string_view key = trim(option.substr(0, equals));
    constexpr std::string_view kKey = "ignorefull";
    // Setting bit 0x20 lowers an ASCII letter ('F', 0x46, becomes 'f', 0x66). The sizes are
    // compared first because std::equal takes its length from key alone and could read past kKey.
    if (key.size() != kKey.size() ||
        !std::equal(key.begin(), key.end(), kKey.begin(), [](char a, char b) { return (a | 0x20) == b; }))
      continue;
    // Each match overwrites the one before, so "ignoreFull=1, IGNOREFULL=0" gives false, and so
    // does a value such as "true".
    ignoreFull = trim(option.substr(equals + 1)) == "1";
  }
  return ignoreFull;
}

// Rounds up, so a bound under a second is never told as 0: 1 ms gives 1, 1500 ms gives 2.
uint32_t wholeSeconds(std::chrono::milliseconds bound) { return uint32_t((bound.count() + 999) / 1000); }

// A job session asked for hosts is bounded by its own time-out.
std::chrono::milliseconds boundOf(const GridSession& session) {
  return session.bound.count() ? session.bound : std::chrono::seconds(session.timeOutSeconds);
}

// Runs sinfo within the session's bound; the nodes, or the status of its failure (not posted).
Status listNodes(const GridSession& session, std::vector<SlurmNode>* nodes, CommandResult* result) {
  std::vector<std::string> argv = nodeListingArguments(session.params.partition);
  // The reason travels in result->err because posting is left to the caller, which picks the
  // severity.
  if (const char* why = runCommandWithin(argv, commandEnvironment(), boundOf(session), result)) {
    result->err = why;
    return HQ_E_GRID_COMMAND;
  }
  // Tested before the exit code, so that a stopped sinfo gets its own status whatever code it
  // left.
  if (result->timedOut) return HQ_E_GRID_COMMAND_TIMEOUT;
  if (result->exitCode != 0) return HQ_E_GRID_COMMAND;
  if (const char* why = readNodeLines(result->out, nodes)) {
    result->err = why;
    return HQ_E_GRID_ANSWER;
  }
  return HQ_OK;
}

void post(StatusSink* sink, uint32_t severity, Status status, const GridSession& session,
          const CommandResult& result) {
  if (!sink) return;
  if (status == HQ_E_GRID_COMMAND_TIMEOUT)
    hqSinkPostMsg(sink, severity, status, "sinfo", wholeSeconds(boundOf(session)));
  else if (status == HQ_E_GRID_ANSWER)
    hqSinkPostMsg(sink, severity, status, "sinfo", result.err.c_str());
  else
    hqSinkPostMsg(sink, severity, status, "sinfo", commandComplaint(result).c_str());
}

}  // namespace

Status openHostSession(const GridSessionRequest* request, GridSession** session, StatusSink* sink) {
  // This refusal leaves *session untouched; any later failure leaves it null.
  if (!request || request->size != sizeof(GridSessionRequest) || !session) return HQ_E_INVALID_ARG;
  *session = nullptr;
  std::string options;
  auto* made = new (std::nothrow) GridSession;
  if (!made) return HQ_E_NOMEM;
  if (!utf8OrEmpty(request->partition, request->partitionLength, &made->params.partition) ||
      !utf8OrEmpty(request->account, request->accountLength, &made->params.account) ||
      !utf8OrEmpty(request->options, request->optionsLength, &options)) {
    delete made;
    return HQ_E_INVALID_ARG;
  }
  made->timeOutSeconds = wholeSeconds(boundOf(*request));
  made->bound = boundOf(*request);
  made->credential = request->credential;
  made->ignoreFull = asksIgnoreFull(options);
  CommandResult result;
  SlurmNodes nodes;
  Status status = listNodes(*made, &nodes, &result);
  // Here sinfo ran and exited with 0 but its lines could not be read, so the caller gets an error
  // and not the HQ_OK given below for a grid that does not answer.
  if (status == HQ_E_GRID_ANSWER) {
    post(sink, HQ_SEV_ERROR, status, *made, result);
    delete made;
    return status;
  }
  if (status) {
    // The controller does not answer: the caller orders the hosts itself.
    post(sink, HQ_SEV_3, status, *made, result);
    delete made;
    // HQ_OK comes with a null session here, so a caller must test *session as well as the status.
    return HQ_OK;
  }
  try {
    // The reader keeps a plain pointer to the session that owns the listing; this holds because
    // HostListing's destructor joins the thread that calls it. The time is taken after the first
    // read ended, which is where a listing's age is counted from.
    made->listing = std::make_unique<HostListing>(
        [made](SlurmNodes* read, CommandResult* readResult) { return listNodes(*made, read, readResult); },
        std::move(nodes), HostClock::now());
  } catch (const std::exception&) {  // no memory, or no thread for its reads
    delete made;
    return HQ_E_NOMEM;
  }
  *session = made;
  return HQ_OK;
}

Status queryHosts(GridSession* session, const GridHostRequest* request, char16_t** hosts,
                  uint64_t* hostsLength, StatusSink* sink) {
  if (!session || !session->listing || !request || request->size != sizeof(GridHostRequest) || !hosts ||
      !hostsLength)
    return HQ_E_INVALID_ARG;
  *hosts = nullptr;
  *hostsLength = 0;
  std::string candidates, resource;
  if (!utf8OrEmpty(request->hosts, request->hostsLength, &candidates) ||
      !utf8OrEmpty(request->resource, request->resourceLength, &resource))
    return HQ_E_INVALID_ARG;
  std::shared_ptr<const SlurmNodes> nodes;
  CommandResult failed;
  // May wait for a new sinfo. The shared pointer keeps this listing alive while the listing's
  // thread puts a newer one in its place.
  if (Status status = session->listing->take(&nodes, &failed)) {
    post(sink, HQ_SEV_ERROR, status, *session, failed);
    return status;
  }
  std::u16string answer;
  if (!fileio::appendUtf16FromUtf8(hostsThatCanRun(*nodes, candidates, resource, session->ignoreFull), answer))
    return HQ_E_INVALID_ARG;
  // One more than the answer for the closing zero, which *hostsLength does not count; an empty
  // answer therefore still gets a text of its own.
  auto* text = new (std::nothrow) char16_t[answer.size() + 1];
  if (!text) return HQ_E_NOMEM;
  std::copy(answer.begin(), answer.end(), text);
  text[answer.size()] = 0;
  *hosts = text;
  *hostsLength = answer.size();
  return HQ_OK;
}

Status freeHosts(char16_t* hosts) {
  delete[] hosts;
  return HQ_OK;
}

}  // namespace hq
