/*
 * Starts processes through the extension loaded into a kernel, and gathers what the exit callback
 * and /proc tell about them. A request gets its child id and the callback from ElsTest::request;
 * ElsTest::start then passes the ExitLog slot of that id as the place to write the process to,
 * which lets the callback tell whether start had already written it. The log is shared between the
 * reporting thread and the test, so its maps and its count are used under one mutex. Tests wait
 * for a number of reports before they read the records.
 */
#include "platform/extensions/hqels/tests/els_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "runtime/testsupport/proc_file.h"

namespace hq::testing {

// One log for the whole program, since the callback is a static function that gets the process and
// no context of the test.
ExitLog& ExitLog::instance() {
  static ExitLog log;
  return log;
}

Status ExitLog::callback(ElsProcess* process) {
  ExitLog& log = instance();
  uint64_t status = 0;
  // Asked before the mutex is taken, so the log's lock is not held during a call into the
  // extension.
  Status got = process->exitStatus(&status);
  std::lock_guard<std::mutex> lock(log.mutex_);
  ExitRecord& record = log.records_[process->childId()];
  ++record.calls;
  // All bits set marks a status that could not be read; it equals none of the exit codes 0 to 255.
  record.status = got == HQ_OK ? status : ~0ull;
  // Uses find so that an id without a slot does not gain one here.
  auto slot = log.slots_.find(process->childId());
  record.afterStart = slot != log.slots_.end() && slot->second == process;
  ++log.reported_;
  log.changed_.notify_all();
  return HQ_OK;
}

// A new id starts with a null slot. The returned pointer stays good after the lock is released,
// until clear() erases the map.
ElsProcess** ExitLog::slot(uint64_t childId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return &slots_[childId];  // map nodes stay put
}

bool ExitLog::waitFor(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before the first wait, so ends reported earlier count too. The number
  // runs from the last clear().
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reported_ >= count; });
}

ExitRecord ExitLog::record(uint64_t childId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_[childId];
}

size_t ExitLog::reported() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reported_;
}

void ExitLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
  slots_.clear();
  reported_ = 0;
}

ElsTest::ElsTest(std::vector<std::string> options, std::string logFile) {
  KernelConfig config;
  config.options = std::move(options);
  config.logFile = std::move(logFile);
  kernel_ = createHostKernel(config);
  if (kernel_) els_ = static_cast<HqEls*>(kernel_->hqExtLoad(u"hqels", 5, nullptr));
  // The log outlives a test while child ids begin at 1 again in each fixture, so old records would
  // be taken for new ones.
  ExitLog::instance().clear();
}

ElsTest::~ElsTest() {
  // Runs before the members are destroyed, so the extension is released while the kernel that
  // loaded it still exists.
  if (els_) els_->release();
}

ProcessStartRequest ElsTest::request(const char16_t* command) {
  ProcessStartRequest request{};
  // Keeps the pointer, not the text: the caller's string must live until start has returned.
  request.command = command;
  request.childId = nextChild_++;
  request.exitCallback = ExitLog::callback;
  request.launchFlags = HQ_ELS_LAUNCH_DEFAULT;
  return request;
}

Status ElsTest::start(const ProcessStartRequest& request, ElsProcess** out) {
  ElsProcess** slot = ExitLog::instance().slot(request.childId);
  Status status = els_->start(&request, 0, &sink_, slot);
  // Copied on failure as well, so a refused start hands the test whatever the slot holds, null if
  // nothing was written.
  if (out) *out = *slot;
  return status;
}

namespace {

std::string procFile(pid_t pid, const char* name) {
  return hq::testing::procFile("/proc/" + std::to_string(pid) + "/" + name);
}

}  // namespace

std::vector<std::string> procList(pid_t pid, const char* name) {
  std::istringstream file(procFile(pid, name));
  std::vector<std::string> items;
  std::string item;
  while (std::getline(file, item, '\0')) items.push_back(item);
  return items;
}

std::vector<int> openDescriptors(pid_t pid) {
  std::vector<int> fds;
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (!dir) return fds;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') fds.push_back(std::stoi(entry->d_name));
  closedir(dir);
  // readdir gives no order to rely on, and the tests compare with ascending lists.
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::string descriptorTarget(pid_t pid, int fd) {
  char target[256];
  std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t size = readlink(path.c_str(), target, sizeof target);
  // readlink adds no terminating NUL, so the string is made from the returned size.
  return size > 0 ? std::string(target, size) : std::string();
}

std::string statusLine(pid_t pid, const char* field) {
  std::istringstream file(procFile(pid, "status"));
  std::string line;
  while (std::getline(file, line)) {
    // The colon keeps a field from matching a longer one. "Uid:\t0\t0\t0\t0" gives "0 0 0 0".
    if (line.rfind(std::string(field) + ":", 0) != 0) continue;
    std::istringstream words(line.substr(std::strlen(field) + 1));
    std::string word, value;
    while (words >> word) value += (value.empty() ? "" : " ") + word;
    return value;
  }
  return {};
}

char processState(pid_t pid) {
  std::string text = procFile(pid, "stat");
  // The program's name stands in parentheses and may itself hold blanks or ")", so the last one
  // counts: in "42 (a) b) S 1" the state is two characters after it.
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

std::vector<pid_t> zombieChildren() {
  std::vector<pid_t> zombies;
  DIR* dir = opendir("/proc");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    pid_t pid = std::stoi(entry->d_name);
    std::string text = hq::testing::procFile(std::string("/proc/") + entry->d_name + "/stat");
    size_t close = text.rfind(')');
    // A process can vanish between the listing and the read; without a ")" in its text it is
    // passed over.
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state;
    pid_t parent;
    if (fields >> state >> parent && parent == getpid() && state == 'Z') zombies.push_back(pid);
  }
  closedir(dir);
  return zombies;
}

bool waitGone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    char state = processState(pid);
    // A zombie counts as gone: it has ended and merely waits for its parent to collect it.
    if (state == 0 || state == 'Z' || state == 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace hq::testing
