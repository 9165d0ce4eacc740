/*
 * Hosts a server hatcher inside the test process. Starting writes the LDIF to a private folder,
 * creates the kernel, fills the shared state and publishes its address under a name, binds a
 * runtime session and finally makes the hatcher's component. Launches then go straight to the
 * launch service of a server definition found in the loaded configuration. Stopping undoes these
 * steps with the kernel near the end, and it copes with a start that failed after the kernel was
 * made.
 */
#include "tests/e2e/launch/launch_hatcher.h"

#include <signal.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "hatcher/class/method_skeleton.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/server_def.h"
#include "hatcher/core/start/config_load.h"
#include "hatcher/core/start/hatcher_start.h"
#include "hatcher/core/start/listen_port.h"
#include "hatcher/launch/launch_service.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace hq::launchtest {

namespace {

// Gives the "no value" answer, a null pointer with length 0, that the client's identity, locale
// and resource getters share.
const char16_t* none(uint32_t* length) {
  *length = 0;
  return nullptr;
}

}  // namespace

const char16_t* SocketClient::user(uint32_t* length) const { return none(length); }
const char16_t* SocketClient::secondIdentity(uint32_t* length) const { return none(length); }
const char16_t* SocketClient::locale(uint32_t* length) const { return none(length); }
const char16_t* SocketClient::resource(uint32_t* length) const { return none(length); }

std::string hatcherLdif(uint16_t uuidPort, const std::vector<ServerLines>& servers) {
  std::string text =
      "dn: zelHatcherCn=launch,ou=hatchers,dc=example,dc=org\n"
      "objectClass: zelHatcher\n"
      "zelHatcherCn: launch\n"
      "zelMachineDNSName: localhost\n"
      "zelUUIDPort: " + std::to_string(uuidPort) + "\n";
  // Each entry opens with a line break that forms the blank line LDIF needs between entries. This
  // relies on the text before it ending in a line break, so a non-empty server.more must hold
  // whole lines, the last one ended too.
  for (const ServerLines& server : servers)
    text += "\ndn: zelServerCn=" + server.name + ",ou=servers,dc=example,dc=org\n"
            "objectClass: zelServer\n"
            "zelServerCn: " + server.name + "\n"
            "zelMachineDNSName: localhost\n"
            "zelProtocol: Bridge\n"
            "zelPort: " + std::to_string(server.port) + "\n"
            "zelCommand: " + server.command + "\n" + server.more;
  return text;
}

LaunchHatcher::LaunchHatcher() = default;
LaunchHatcher::~LaunchHatcher() { stop(); }

// Needs kernel_ and ldifPath_ set beforehand. On failure the parts already stored in state_ stay
// there for stop() to release.
bool LaunchHatcher::fillState(std::string* error) {
  state_.kernel = kernel_.get();
  state_.sink = kernel_->statusSink();
  state_.pool = kernel_->hqPoolCreate(nullptr, state_.sink, "launch test state pool");
  // Names are passed with their length in UTF-16 units, 17 for this one; a changed name needs a
  // changed count.
  state_.logger = kernel_->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  LockAttrs attrs;
  state_.configLock = kernel_->hqLockCreate(&attrs, state_.sink, "launch test configuration");
  state_.refreshGate = kernel_->hqLockCreate(&attrs, state_.sink, "launch test refresh gate");
  state_.listener = static_cast<ListenerService*>(kernel_->hqExtLoad(u"hqruxsam", 8, state_.sink));
  state_.serverRuntime = kernel_->hqExtLoad(u"hqruxpeb", 8, state_.sink);
  auto* rux = static_cast<RuxExtension*>(kernel_->hqExtLoad(u"hqruxen", 7, state_.sink));
  if (!state_.listener || !state_.serverRuntime || !rux) {
    *error = "the listener, server runtime or runtime extension did not load";
    return false;
  }
  state_.statistics = rux->statistics();
  rux->release();
  state_.sourceKind = SHTC_SOURCE_LDIF;
  // Points into ldifPath_'s own buffer, so that string must not be altered while the state is in
  // use.
  state_.sourceText = ldifPath_.data();
  state_.sourceTextLength = static_cast<int32_t>(ldifPath_.size());
  // The value is the address of state_ itself, hence the pointer size; this object must stay where
  // it is until stop() removes the name.
  if (kernel_->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 1, HQ_NV_POINTER, &state_,
                               sizeof(void*), 0, 0) != HQ_OK) {
    *error = "the hatcher's named value cannot be set";
    return false;
  }
  return true;
}

bool LaunchHatcher::start(const std::string& ldif, uint32_t logLevel, std::string* error,
                          bool allowRoot) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/hq-launch-XXXXXX";
  if (!mkdtemp(pattern)) {
    *error = "no private folder";
    return false;
  }
  dir_ = pattern;
  std::string path = dir_ + "/hatcher.ldif";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the hatcher reads it.
  std::ofstream(path) << ldif;
  // Widens char by char, which is right because the path is plain ASCII.
  ldifPath_.assign(path.begin(), path.end());
  KernelConfig config;
  config.logFile = dir_ + "/hatcher.log";
  config.rootLevel = logLevel;
  if (allowRoot) config.options.push_back("LAUNCH.ALLOWROOT");
  kernel_ = createHostKernel(config);
  if (!kernel_) {
    *error = "no kernel";
    return false;
  }
  hqKernel = kernel_.get();
  if (!fillState(error)) return false;
  RuxFactoryCell cell;
  if (hqRuxSessionBind(&context_, HQ_CALL_CTX_SIZE, &cell) != HQ_OK) {
    *error = "no runtime session";
    return false;
  }
  bound_ = true;
  // The component as srvhatch makes it: a version-2 server that connects back is registered
  // over a session that serves it.
  if (shtcClassSlotsStart(kernel_->loggerService()) != HQ_OK) {
    *error = "the class's loggers are missing";
    return false;
  }
  classPool_ = kernel_->hqPoolCreate(nullptr, state_.sink, "launch test class pool");
  classObject_ = std::make_unique<ServerHatcherClass>(classPool_);
  // A non-zero status is a failure; the log is added to the error text because the folder holding
  // it is deleted by stop().
  if (Status status = classObject_->classNew(&context_, &component_)) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", status);
    *error = std::string("the hatcher did not start: ") + text + "\n" + log();
    return false;
  }
  return true;
}

// Does nothing without a kernel, so a second call, such as the destructor's after an explicit
// stop, is harmless.
void LaunchHatcher::stop() {
  if (!kernel_) return;
  // The component goes first, while its session, state and class pool still exist.
  if (component_) classObject_->finalRelease(&context_, component_);
  component_ = nullptr;
  classObject_.reset();
  if (bound_) hqRuxCtxEnd(&context_);
  bound_ = false;
  // The name is withdrawn before the parts of the state are released, so a later lookup cannot
  // reach a state half taken down.
  kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
  for (ExtModuleHeader* extension :
       {static_cast<ExtModuleHeader*>(state_.listener), state_.serverRuntime})
    if (extension) extension->release();
  if (state_.configLock) state_.configLock->release();
  if (state_.refreshGate) state_.refreshGate->release();
  if (state_.pool) state_.pool->hqPoolDestroy();
  if (classPool_) classPool_->hqPoolDestroy();
  classPool_ = nullptr;
  // The locks, pools and extensions above came from this kernel, so it goes after them.
  kernel_.reset();
  hqKernel = nullptr;
  std::remove((dir_ + "/hatcher.ldif").c_str());
  std::remove((dir_ + "/hatcher.log").c_str());
  // rmdir removes only an empty folder, so both files are deleted first.
  rmdir(dir_.c_str());
}

// Walks the servers of each listen port and returns the first whose name matches exactly, case
// included. The result is null when no configuration is loaded or nothing matches; the definition
// stays owned by the configuration.
ServerDef* LaunchHatcher::server(const std::string& name) {
  std::u16string wanted(name.begin(), name.end());
  for (ListenPort* port = state_.config ? state_.config->listenPorts : nullptr; port;
       port = port->next)
    for (ServerDef* def = port->servers; def; def = def->next)
      if (std::u16string(def->name, def->nameLength) == wanted) return def;
  return nullptr;
}

Status LaunchHatcher::launch(ServerDef* def, int socket, SecurityCredential* credential) {
  SocketClient* client;
  {
    // The lock covers only the client list, so launches themselves can run in parallel. The client
    // stays in clients_ after the launch returns, and its address holds when the vector grows
    // because the vector stores pointers. Numbers start at 1.
    std::lock_guard<std::mutex> hold(clientsLock_);
    clients_.push_back(
        std::make_unique<SocketClient>(uint32_t(clients_.size() + 1), socket, credential));
    client = clients_.back().get();
  }
  LaunchArgs args{};
  args.client = client;
  uint8_t key[16] = {};
  // The new server's key is dropped here; callers get only the status.
  return shtcLaunch(def->launchService, &args, key, state_.sink);
}

bool LaunchHatcher::awaitChildrenGone(uint64_t running, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Both conditions must hold at once: an empty table of launched servers and a running count
  // equal to the caller's expected number.
  while (state_.launchedServers->count() != 0 || state_.serversRunning.load() != running) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string LaunchHatcher::log() {
  // Log lines still buffered in the writers would otherwise be absent from the text read below.
  flushLogWriters();
  std::ifstream file(dir_ + "/hatcher.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void killIfStillOurs(pid_t pid) {
  // The descriptor is taken before the parent check and pins one process, so the signal cannot hit
  // a later process that was given the same pid.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, parent = "PPid:\t" + std::to_string(getpid());
  while (std::getline(status, line))
    if (line == parent) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  close(pidfd);
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace hq::launchtest
