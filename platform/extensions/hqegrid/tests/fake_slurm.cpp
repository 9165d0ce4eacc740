#include "platform/extensions/hqegrid/tests/fake_slurm.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

namespace hq::testing {
namespace {

// The time-out is kept short because one failure case lets sbatch sleep 5 s to run past it, and
// expects the message to say "2 s".
constexpr char kSettings[] =
    "[appserver Orders]\n"
    "kind = slurm\n"
    "partition = batch\n"
    "timeout = 2\n";

std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Records split at NUL, each call's record ended by an empty entry.
std::vector<std::vector<std::string>> records(const std::string& text) {
  // Starts with one open record, so the first item has a place to go before any end marker was
  // read.
  std::vector<std::vector<std::string>> calls(1);
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, '\0')) {
    if (item == "--end-of-call--") calls.emplace_back();
    else calls.back().push_back(item);
  }
  // Each end marker opens a new record, so the last one belongs to no finished call. Items a, b,
  // marker give {{a, b}, {}}, and the pop leaves {{a, b}}; an empty text gives no calls at all.
  calls.pop_back();
  return calls;
}

}  // namespace

FakeSlurm::FakeSlurm() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char folder[] = "/tmp/hqfakeslurmXXXXXX";
  if (!mkdtemp(folder)) std::abort();
  folder_ = folder;
  // Every script gets its answer files at once: a command no test has set up prints nothing and
  // exits with 0.
  for (const char* command : {"sbatch", "squeue", "scancel", "sinfo"}) {
    writeScript(command);
    answer(command, "");
  }
  const char* path = getenv("PATH");
  oldPath_ = path ? path : "/usr/bin:/bin";
  // The old PATH stays behind the folder, because the scripts themselves find env, sleep and cat
  // through it.
  setenv("PATH", (folder_ + ":" + oldPath_).c_str(), 1);
}

FakeSlurm::~FakeSlurm() {
  setenv("PATH", oldPath_.c_str(), 1);
  std::string remove = "rm -rf '" + folder_ + "'";
  if (system(remove.c_str()) != 0) ADD_FAILURE() << "cannot remove " << folder_;
}

void FakeSlurm::writeScript(const std::string& command) {
  const std::string base = folder_ + "/" + command;
  // printf repeats its format for each argument, so even an empty argument is kept as an entry of
  // its own. The argv file is appended to and the environment file overwritten, hence calls() has
  // the full history and lastEnvironment() the latest call. Both are written before the sleep, so
  // a call that runs into a time-out is recorded too.
  std::string script = "#!/bin/sh\n"
                       "printf '%s\\0' \"$@\" --end-of-call-- >> '" + base + ".argv'\n"
                       "env -0 > '" + base + ".env'\n"
                       "sleep \"$(cat '" + base + ".sleep')\"\n"
                       "cat '" + base + ".err' >&2\n"
                       "cat '" + base + ".out'\n"
                       "exit \"$(cat '" + base + ".exit')\"\n";
  writeFile(base, script);
  chmod(base.c_str(), 0755);
}

void FakeSlurm::answer(const std::string& command, const std::string& out, int exitCode,
                       const std::string& err, int sleepSeconds) {
  // A command running meanwhile (a host session's read beside the test) reads each file old or
  // new, never cut.
  const std::string base = folder_ + "/" + command;
  const std::vector<std::pair<std::string, std::string>> files = {
      {".out", out}, {".err", err}, {".exit", std::to_string(exitCode)}, {".sleep", std::to_string(sleepSeconds)}};
  for (const auto& [suffix, text] : files) {
    writeFile(base + suffix + ".new", text);
    // The new file lies in the same folder, so rename replaces the old one in a single step, and a
    // script that already opened the old file reads it to its end.
    rename((base + suffix + ".new").c_str(), (base + suffix).c_str());
  }
}

std::vector<std::vector<std::string>> FakeSlurm::calls(const std::string& command) const {
  // A command that never ran has no argv file; fileText() then gives "" and the result is empty,
  // which is how tests see that scancel was not called.
  return records(fileText(folder_ + "/" + command + ".argv"));
}

std::vector<std::string> FakeSlurm::lastEnvironment(const std::string& command) const {
  std::vector<std::string> entries;
  std::istringstream in(fileText(folder_ + "/" + command + ".env"));
  std::string entry;
  while (std::getline(in, entry, '\0')) entries.push_back(entry);
  return entries;
}

GridEvents& GridEvents::instance() {
  static GridEvents events;
  return events;
}

void GridEvents::callback(uint32_t event, GridJobEvent* detail) {
  GridEvents& events = instance();
  std::lock_guard<std::mutex> lock(events.mutex_);
  // A child id without a slot counts as not submitted. When an id was used more than once, the
  // slot handed out last decides, since the loop goes on to the end.
  bool afterSubmit = false;
  for (const auto& slot : events.slots_)
    if (slot.first == detail->childId) afterSubmit = slot.second != nullptr;
  events.events_.push_back({event, detail->childId, std::u16string(detail->host, detail->hostLength), afterSubmit});
  events.changed_.notify_all();
}

GridJob** GridEvents::slot(uint32_t childId) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.push_back({childId, nullptr});
  return &slots_.back().second;
}

bool GridEvents::waitFor(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts all events since the last clear(), not new ones: after waitFor(1), waitFor(2) needs
  // just one more, and events that came before the call count at once.
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
}

std::vector<GridEventRecord> GridEvents::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void GridEvents::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  // Pointers from slot() dangle from here on, so no submit may still be using one.
  slots_.clear();
}

GridExtensionTest::GridExtensionTest(std::vector<std::string> options, Backing backing)
    : settings_(kSettings) {
  if (backing == Backing::kStandIns) {
    slurm_.emplace();
    options.push_back("GRID.SETTINGS=" + settings_.path());
  }
  KernelConfig config;
  config.options = std::move(options);
  kernel_ = createHostKernel(config);
  if (kernel_) grid_ = static_cast<GridExtension*>(kernel_->hqExtLoad(u"hqegrid", 7, nullptr));
  // The recorder outlives each fixture, so events left by the test before are dropped here.
  GridEvents::instance().clear();
}

GridExtensionTest::~GridExtensionTest() {
  for (GridSession* session : sessions_) grid_->gridSessionClose(session, 0);
  if (grid_) grid_->release();
}

GridSession* GridExtensionTest::openHostSession(const std::u16string& partition, const std::u16string& options,
                                                uint32_t milliseconds, Status expected) {
  GridSessionRequest request;
  request.partition = partition.data();
  request.partitionLength = partition.size();
  request.timeOutSeconds = 30;
  request.options = options.empty() ? nullptr : options.data();
  request.optionsLength = options.size();
  request.timeOutMilliseconds = milliseconds;
  // Not null beforehand, so that a grid that answers no session is seen to say so.
  GridSession* session = reinterpret_cast<GridSession*>(this);
  EXPECT_EQ(grid_->gridHostSessionOpen(&request, &session, &sink_), expected);
  if (session) sessions_.push_back(session);
  return session;
}

std::u16string GridExtensionTest::queryHosts(GridSession* session, const std::u16string& hosts,
                                             const std::u16string& resource) {
  GridHostRequest request;
  request.hosts = hosts.data();
  request.hostsLength = hosts.size();
  request.resource = resource.empty() ? nullptr : resource.data();
  request.resourceLength = resource.size();
  char16_t* text = nullptr;
  uint64_t length = 0;
  if (grid_->gridHostsQuery(session, &request, &text, &length, &sink_)) {
    EXPECT_EQ(text, nullptr);
    return u"failed";
  }
  EXPECT_NE(text, nullptr);
  std::u16string answer(text, length);
  EXPECT_EQ(grid_->gridHostsFree(session, text, length, &sink_), HQ_OK);
  return answer;
}

GridSession* GridExtensionTest::openSession(SecurityCredential* credential) {
  GridInfo info;
  const std::u16string name = u"Orders";
  EXPECT_EQ(grid_->gridInfoQuery(name.data(), name.size(), nullptr, 0, 0, &info, &sink_), HQ_OK);
  GridSessionRequest request;
  request.kind = info.kind;
  request.kindLength = info.kindLength;
  request.partition = info.partition;
  request.partitionLength = info.partitionLength;
  request.timeOutSeconds = info.timeOutSeconds;
  request.credential = credential;
  GridSession* session = nullptr;
  EXPECT_EQ(grid_->gridSessionOpen(&request, &session, &sink_), HQ_OK);
  // The request points into the texts of info, so info is freed only after the session was opened.
  grid_->gridInfoFree(&info, 0);
  sessions_.push_back(session);
  return session;
}

GridJobDesc GridExtensionTest::job(const char16_t* command, const char16_t* arguments, const char16_t* hosts) {
  const std::u16string& name = texts_.emplace_back(u"Orders_job");
  const std::u16string& commandText = texts_.emplace_back(command);
  const std::u16string& argumentText = texts_.emplace_back(arguments ? arguments : u"");
  const std::u16string& hostText = texts_.emplace_back(hosts ? hosts : u"");
  GridJobDesc desc;
  desc.jobName = name.data();
  desc.jobNameLength = name.size();
  desc.command = commandText.data();
  desc.commandLength = commandText.size();
  desc.arguments = arguments ? argumentText.data() : nullptr;
  desc.argumentsLength = argumentText.size();
  desc.hostList = hosts ? hostText.data() : nullptr;
  desc.hostListLength = hostText.size();
  desc.environment = &secret_;
  desc.environmentCount = 1;
  return desc;
}

Status GridExtensionTest::submit(GridSession* session, const GridJobDesc& desc, uint32_t childId, GridJob** out) {
  GridJob** slot = GridEvents::instance().slot(childId);
  // The extension writes the handle straight into the recorder's slot, where the callback looks
  // for it; the caller's `out` is only a copy made afterwards.
  Status status = grid_->gridJobSubmit(session, &desc, GridEvents::callback, childId, slot, &sink_);
  if (out) *out = *slot;
  return status;
}

}  // namespace hq::testing
