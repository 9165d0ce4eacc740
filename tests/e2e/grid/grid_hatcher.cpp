/*
 * Runs a hatcher within the test and rewires its server definitions, so that their launches count
 * as load balanced and go through the grid or the standard launch service. Starting brings the
 * hatcher up first and then converts each definition, keeping the original pointers beside the
 * records that take their place. Launches and stops enter through the hatcher's own callbacks, and
 * a recording load balancer notes under a mutex what is reported to it. Stopping puts the original
 * pointers back, then ends the hatcher, and frees the test's records last, because servers still
 * ending use them.
 */
#include "tests/e2e/grid/grid_hatcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "examples/hqserver/testing/server_process.h"
#include "hatcher/config/hatcher_config.h"
#include "hatcher/config/port_bank.h"
#include "hq/host_lock.h"
#include "hatcher/core/hatcher_state.h"
#include "hatcher/launch/children/child_rec.h"
#include "hatcher/launch/launch_service.h"
#include "hq/host_map.h"
#include "hq/rux.h"
#include "runtime/guid/guid_text.h"
#include "runtime/testsupport/claimed_port.h"
#include "tests/e2e/launch/launch_hatcher.h"

namespace hq::gridtest {

// Reads the first line a server on the loopback address sends, without its line end. A refused
// connection, a line not read within the limit and an empty line all give an empty string.
std::string serverGreeting(uint16_t port, std::chrono::milliseconds limit) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string line;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !hqserver::readLine(fd, limit, &line))
    line.clear();
  close(fd);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::u16string keyText(const uint8_t key[16]) {
  Guid guid;
  // The key is a plain byte array that need not be aligned for a Guid, so its bytes are copied and
  // not read through a cast pointer.
  std::memcpy(&guid, key, sizeof guid);
  char16_t text[kGuidTextLength];
  hqGuidToText16(&guid, text);
  return std::u16string(text, kGuidTextLength);
}

// Cuts each unit to one char, which keeps the text right for ASCII only.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

Status NodeCluster::lbClusterGetServerNames(CallCtx* ctx, const RuxString*, RuxString** names) {
  auto units = uint32_t(nodes_.size());
  if (Status status = ctx->ctxOps->newString(ctx, 1, units, names)) return status;
  // The nodes go out as one text of unchanged units; memcpy wants bytes, hence the multiplication.
  std::memcpy((*names)->text(), nodes_.data(), units * sizeof(char16_t));
  return HQ_OK;
}

// The host of a launched process is looked up as a named value under the text of its key, and
// removed once read so that it does not outlive the launch. Without such a value the process is
// still recorded, with an empty host.
Status RecordingLbServer::lbServerAddProcess(StatusSink*, const uint8_t key[16]) {
  Added added{keyText(key), {}};
  char16_t host[256];
  uint64_t size = sizeof host;
  if (kernel_->hqNamedValueGet(added.uuidText.data(), uint32_t(added.uuidText.size()), HQ_NV_TEXT,
                               host, &size) == HQ_OK) {
    // The size counts bytes on the way in and out: a host hqn1 comes back as 8 bytes, which are 4
    // units.
    added.host.assign(host, size / sizeof(char16_t));
    kernel_->hqNamedValueRemove(added.uuidText.data(), uint32_t(added.uuidText.size()));
  }
  std::lock_guard hold(mutex_);
  added_.push_back(std::move(added));
  return HQ_OK;
}

Status RecordingLbServer::lbServerEndPendingLaunch(StatusSink*, const uint8_t*, Status status) {
  std::lock_guard hold(mutex_);
  ended_.push_back(status);
  return HQ_OK;
}

// Hands out a copy made under the lock, so a test can go through it while launches go on adding.
std::vector<RecordingLbServer::Added> RecordingLbServer::added() {
  std::lock_guard hold(mutex_);
  return added_;
}

std::vector<Status> RecordingLbServer::ended() {
  std::lock_guard hold(mutex_);
  return ended_;
}

bool GridHatcher::start(const std::vector<GridServer>& servers, uint32_t logLevel,
                        std::string* error) {
  std::vector<launchtest::ServerLines> lines;
  for (const GridServer& server : servers)
    lines.push_back({server.name, server.bridgePort, server.command, ""});
  if (!hatcher_.start(launchtest::hatcherLdif(testing::claimedPort(), lines), logLevel, error))
    return false;
  // Set before the steps that may still fail, so that stop cleans up even when start has returned
  // false.
  started_ = true;
  lb_ = std::make_unique<RecordingLbServer>(state().kernel);
  HatcherConfig* config = state().config;
  if (config->portBankCount == 0) {
    // The grid service wants reconnect ports to hand out; a multi-user launch takes none.
    if (shtcPortBankCreate(config, 1, state().sink) != HQ_OK ||
        shtcPortBankAdd(config, 0, testing::claimedPort()) != HQ_OK) {
      *error = "no port bank";
      return false;
    }
  }
  for (const GridServer& server : servers)
    if (!convert(server, error)) return false;
  return true;
}

bool GridHatcher::convert(const GridServer& spec, std::string* error) {
  ServerDef* def = server(spec.name);
  if (!def) {
    *error = "no definition " + spec.name;
    return false;
  }
  // Lives on the heap because the records point into its strings: moving the pointer into
  // converted_ leaves the text where it is, while moving the strings themselves could relocate
  // short ones.
  auto c = std::make_unique<Converted>();
  c->def = def;
  c->logicalServer = def->logicalServer;
  c->portSlotCount = def->portSlotCount;
  c->portSlots = def->portSlots;
  c->appServerName.assign(spec.appServer.begin(), spec.appServer.end());
  c->logicalName = u"Grid " + c->appServerName;
  c->appServer = std::make_unique<AppServerRec>();
  c->appServer->name = c->appServerName.data();
  c->appServer->nameLength = c->appServerName.size();
  c->gridLogical = std::make_unique<LogicalServerDef>();
  c->gridLogical->name = c->logicalName.data();
  c->gridLogical->nameLength = c->logicalName.size();
  c->gridLogical->gridLaunch = spec.local ? 0 : 1;
  c->gridLogical->isLoadBalanced = 1;
  c->gridLogical->appServer = c->appServer.get();
  c->cluster = std::make_unique<NodeCluster>(std::u16string(spec.nodes.begin(), spec.nodes.end()));
  c->gridLogical->cluster = c->cluster.get();
  c->slot = std::make_unique<ServerPortSlot>();
  c->slot->port = spec.slotPort;
  // Locked as the configuration's slots are: a launch binds the slot while the end of the
  // server launched on it before frees it on a worker thread.
  LockAttrs lockAttrs;
  c->slot->lock = state().kernel->hqLockCreate(&lockAttrs, nullptr, nullptr);
  def->logicalServer = c->gridLogical.get();
  def->portSlotCount = 1;
  def->portSlots = c->slot.get();
  def->lbServer = lb_.get();
  def->loadBalanced = 1;
  def->launchTimeoutMs = spec.launchTimeoutMs;
  // A multi-user server runs under one identity: here the hatcher's own.
  def->launchAsSessionUser = 1;
  // Handed over before the launch service is made. If that fails, restore still finds the entry
  // and gives the definition its own records back.
  converted_.push_back(std::move(c));
  if (def->launchService) def->launchService->destroy();
  def->launchCtor = spec.local ? oblsStandardCreate : oblsGridCreate;
  // Made only now, as the constructor is given the definition and must find the new slot, cluster
  // and load balancer in it.
  def->launchService = def->launchCtor(def, state().config);
  if (!def->launchService) {
    *error = "the launch service was not made for " + spec.name + ":\n" + hatcher_.log();
    return false;
  }
  return true;
}

// The configuration's own records come back before it is destroyed: the test's logical server,
// slot and load-balancing record are not the configuration's to free. The configuration lock is
// held alone meanwhile, since an ended server's release reads its definition under it held
// shared; the test's records stay alive until the hatcher has ended the servers still running.
void GridHatcher::restore() {
  HostLock* lock = state().configLock;
  // The pointers are put back even if the lock was not obtained; only the release depends on it.
  bool locked = lock->hqLockAcquire(1, 1) == HQ_OK;
  for (auto& c : converted_) {
    c->def->logicalServer = c->logicalServer;
    c->def->portSlotCount = c->portSlotCount;
    c->def->portSlots = c->portSlots;
    // No earlier load balancer was saved, so the pointer is cleared. The flags and the timeout
    // that convert set stay changed.
    c->def->lbServer = nullptr;
  }
  if (locked) lock->hqLockRelease();
}

void GridHatcher::stop() {
  if (!started_) return;
  // Cleared at once, so a second call does nothing.
  started_ = false;
  restore();
  hatcher_.stop();
  // The slot locks go only after the hatcher has stopped, since an ending server still frees its
  // slot under them.
  for (auto& c : converted_)
    if (c->slot->lock) c->slot->lock->release();
  converted_.clear();
}

Status GridHatcher::launchOnPort(ServerDef* def, uint8_t key[16], int32_t waitMs) {
  // Fills the caller's key with a new id, the one to pass to stopServer and child later. The port
  // is that of the single slot convert put in.
  state().kernel->hqUuidCreate(key);
  HatcherCallbacks* callbacks = &state().callbacks;
  return callbacks->launchOnPort(callbacks, state().sink, def->id, uint32_t(def->idLength),
                                 def->portSlots[0].port, key, waitMs);
}

Status GridHatcher::stopServer(const uint8_t key[16]) {
  HatcherCallbacks* callbacks = &state().callbacks;
  return callbacks->stopServer(callbacks, state().sink, 0, key);
}

GridHatcher::ChildView GridHatcher::child(const uint8_t key[16]) {
  ChildView view;
  // The map is searched by the 16 raw bytes of the key, not by its text form. The hold keeps the
  // record in place while its texts are copied and must be given back, so nothing may return
  // between here and the unhold once a node was found.
  MapNode* node = state().launchedServers->hqMapFind(
      HQ_MAP_HOLD, reinterpret_cast<const char16_t*>(key), 16);
  if (!node) return view;
  auto* record = static_cast<ChildRec*>(node->value);
  view.found = true;
  if (record->processIdText)
    view.processIdText = narrow(std::u16string(record->processIdText, record->processIdLength));
  if (record->executionHost)
    view.executionHost =
        narrow(std::u16string(record->executionHost, record->executionHostLength));
  // A major version of 0 is taken to mean that the server has not yet connected back.
  view.connectedBack = record->protocolMajor != 0;
  state().launchedServers->hqMapUnhold(node);
  return view;
}

}  // namespace hq::gridtest
