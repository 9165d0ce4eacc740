/*
 * Brings up a kernel and a session in this process, registers one component there and hands out
 * its interfaces by id. The constructor runs start(), whose steps build on each other; a failure
 * at any of them leaves component_ null, which administration() answers with null. The destructor
 * takes things down in reverse, the kernel last.
 */
#include "examples/hqserver/hosted_runtime.h"

#include <cstdio>

#include "platform/rux/process_identity.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/serving/component_object.h"
#include "platform/rux/serving/served_session.h"
#include "platform/rux/session.h"
#include "runtime/frame/module_frame.h"

namespace hqserver {

namespace {

using namespace hq;

// Runs `use` with a context of `session`, ended after.
template <typename Use>
void withContext(rux::ServedSession& session, Use use) {
  CallCtx ctx;
  session.bind(&ctx);
  use(&ctx);
  ctx.ctxOps->closeCtx(&ctx, ctx.ctxOps);
}

}  // namespace

HostedRuntime::HostedRuntime(RuxHostedClients* clients, std::function<void()> stop)
    : clients_(clients), stop_(std::move(stop)) {
  if (!start()) std::fprintf(stderr, "hqserver: no administration: the runtime did not start\n");
}

bool HostedRuntime::start() {
  KernelConfig config;
  config.rootLevel = LOG_WARN;
  kernel_ = createHostKernel(config);
  if (!kernel_) return false;
  hqKernel = kernel_.get();
  rux::Runtime& runtime = rux::runtime();
  // Lent before the steps that can still fail; the destructor takes it back whether or not they
  // succeeded.
  runtime.serverAdmin.lendHost(this);
  rux::Session* session = rux::Session::create(rux::effectiveUserName());
  if (!session) return false;
  session_ = std::make_shared<rux::ServedSession>(session, std::u16string());
  CompRef* ref = nullptr;
  Status status = HQ_OK;
  withContext(*session_, [&](CallCtx* ctx) {
    status = runtime.objectOps.newCompRef(&class_, ctx, &ref);
    if (status == HQ_OK) status = runtime.objectOps.registerComponent(ctx, 1, ref);
    // A reference that was made but could not be registered is destroyed here, while its context
    // is still open; ref_ then stays null.
    if (status != HQ_OK && ref) runtime.objectOps.destroyCompRef(ctx, ref);
  });
  if (status != HQ_OK) return false;
  ref_ = ref;
  component_ = std::make_shared<rux::ServedComponent>(session_, ref);  // takes the creator's use
  session_->serves(component_);
  return true;
}

HostedRuntime::~HostedRuntime() {
  rux::Runtime& runtime = rux::runtime();
  // A non-null ref_ means registration succeeded, so session_ exists too and can still lend a
  // context for undoing it.
  if (ref_)
    withContext(*session_, [&](CallCtx* ctx) { runtime.objectOps.registerComponent(ctx, 0, ref_); });
  component_.reset();
  session_.reset();
  runtime.serverAdmin.lendHost(nullptr);
  if (kernel_) {
    hqKernel = nullptr;
    kernel_.reset();
  }
}

std::shared_ptr<transport::RemoteObject> HostedRuntime::administration(const RuxUuid& iid) {
  if (!component_) return nullptr;
  // A negative row means the class has no such interface; otherwise the row is the index of the
  // interface in the component.
  int row = ruxRowOf(kAdministeredServerClass, iid);
  return row < 0 ? nullptr : component_->interfaceAt(static_cast<size_t>(row));
}

}  // namespace hqserver
