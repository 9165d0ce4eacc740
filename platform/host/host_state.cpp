#include "platform/host/host_state.h"

#include "hatcher/core/config_load.h"

namespace hq {
namespace {

// The configuration texts are ASCII paths and names in practice; anything else passes byte by
// byte, which the file layer reads back the same way.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

template <class Extension>
void release(Extension*& extension) {
  if (extension) extension->release();
  extension = nullptr;
}

}  // namespace

HostState::~HostState() {
  if (published_) kernel_->hqNamedValueRemove(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH);
  release(state_.listener);
  release(state_.serverRuntime);
  if (state_.configLock) state_.configLock->release();
  if (state_.refreshGate) state_.refreshGate->release();
  if (state_.pool) state_.pool->hqPoolDestroy();
}

bool HostState::loadExtensions() {
  state_.listener = static_cast<ListenerService*>(kernel_->hqExtLoad(u"hqruxsam", 8, state_.sink));
  state_.serverRuntime = kernel_->hqExtLoad(u"hqruxpeb", 8, state_.sink);
  if (state_.listener && state_.serverRuntime) return true;
  std::fprintf(stderr, "srvhatch: the listener or server-runtime extension cannot be loaded\n");
  return false;
}

bool HostState::prepare(const HostOptions& options) {
  PoolAttrs poolAttrs;
  LockAttrs lockAttrs;
  state_.kernel = kernel_;
  state_.sink = kernel_->statusSink();
  state_.pool = kernel_->hqPoolCreate(&poolAttrs, state_.sink, "Srvhatch state pool");
  state_.logger = kernel_->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  state_.configLock = kernel_->hqLockCreate(&lockAttrs, state_.sink, "Srvhatch configuration");
  state_.refreshGate = kernel_->hqLockCreate(&lockAttrs, state_.sink, "Srvhatch refresh gate");
  if (!state_.pool || !state_.logger || !state_.configLock || !state_.refreshGate) {
    std::fprintf(stderr, "srvhatch: the kernel cannot make the state's pool, logger or locks\n");
    return false;
  }
  state_.hostProgram = &services_;
  state_.sourceKind = SHTC_SOURCE_LDIF;
  configPath_ = widen(options.ldif);
  state_.sourceText = configPath_.data();
  state_.sourceTextLength = static_cast<int32_t>(configPath_.size());
  if (!options.name.empty()) {
    name_ = widen(options.name);
    state_.hatcherName = name_.data();
    state_.hatcherNameLength = static_cast<int32_t>(name_.size());
    state_.nameGiven = 1;
  }
  if (!loadExtensions()) return false;
  HatcherState* address = &state_;
  Status status = kernel_->hqNamedValueSet(SHTC_STATE_NAME, SHTC_STATE_NAME_LENGTH, 1,
                                           HQ_NV_POINTER, address, sizeof address, 0, 0);
  published_ = status == HQ_OK;
  if (!published_) std::fprintf(stderr, "srvhatch: the state cannot be published (0x%08x)\n", status);
  return published_;
}

}  // namespace hq
