// Entry of libhqegrid.so: the grid extension object over Slurm.
#include <algorithm>
#include <new>

#include "hq/hqegrid.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqegrid/grid_info.h"
#include "platform/extensions/hqegrid/grid_jobs.h"
#include "platform/extensions/hqegrid/grid_settings.h"
#include "platform/extensions/hqegrid/host_query.h"
#include "platform/extensions/hqels/launch_text.h"
#include "runtime/frame/extension_object.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// Null text and text that does not convert both come out empty; submitArguments leaves out the
// option of an empty partition or account.
std::string utf8(const char16_t* text, uint64_t length) {
  std::string out;
  return text && launchTextToUtf8({text, size_t(length)}, &out) ? out : std::string();
}

// Puts the grid operations behind one object: settings and user map calls pass kernel_ on, job
// calls go to jobs_, host calls to the host query functions. Both kinds of session are a
// GridSession, but one from gridSessionOpen has no node listing, so queryHosts refuses it.
class HqEGridImpl final : public ExtensionObject<HqEGridImpl, GridExtension> {
 public:
  explicit HqEGridImpl(HostKernel* kernel) : kernel_(kernel), jobs_(kernel) {}
  // jobs_ reports a failed start through this and not through its constructor, so it has to be
  // asked before the object is handed out.
  bool valid() const { return jobs_.valid(); }

  Status gridInfoQuery(const char16_t* appServer, uint64_t appServerLength, const char16_t*, uint64_t,
                       uint32_t, GridInfo* info, StatusSink* sink) override {
    // Every identity of an application server gets the same information from Slurm.
    return queryGridInfo(kernel_, appServer, appServerLength, info, sink);
  }
  Status gridInfoFree(GridInfo* info, uint32_t) override { return freeGridInfo(info); }

  Status gridUserMap(uint32_t, const char16_t* appServer, uint64_t appServerLength, const char16_t* user,
                     uint32_t userLength, const char16_t* identity, uint64_t identityLength, uint32_t,
                     GridUserMapping** mapping, GridUserMapResult* result, StatusSink* sink) override {
    return mapGridUser(kernel_, appServer, appServerLength, user, userLength, identity, identityLength,
                       mapping, result, sink);
  }
  Status gridUserMapFree(GridUserMapping* mapping) override {
    delete mapping;
    return HQ_OK;
  }

  // Runs no Slurm command, so success says nothing about whether the controller answers;
  // gridHostSessionOpen does find that out.
  Status gridSessionOpen(const GridSessionRequest* request, GridSession** session, StatusSink*) override {
    if (!request || request->size != sizeof(GridSessionRequest) || !session) return HQ_E_INVALID_ARG;
    *session = nullptr;
    auto* made = new (std::nothrow) GridSession;
    if (!made) return HQ_E_NOMEM;
    made->params.partition = utf8(request->partition, request->partitionLength);
    made->params.account = utf8(request->account, request->accountLength);
    // 0 takes the default of 30 seconds, and 7200 is cut to 3600.
    made->timeOutSeconds = request->timeOutSeconds ? std::min(request->timeOutSeconds, kGridLongestTimeOutSeconds)
                                                   : kGridDefaultTimeOutSeconds;
    made->credential = request->credential;
    *session = made;
    return HQ_OK;
  }
  // Deleting a host session also destroys its listing, which joins the reading thread, so closing
  // can wait for a sinfo under way. No query may still be using the session.
  Status gridSessionClose(GridSession* session, uint32_t) override {
    delete session;
    return HQ_OK;
  }

  Status gridJobSubmit(GridSession* session, const GridJobDesc* job, GridJobCallbackFn callback,
                       uint32_t childId, GridJob** out, StatusSink* sink) override {
    return jobs_.submit(session, job, callback, childId, out, sink);
  }
  // *length is the buffer's room in char16_t units on the way in and the id's length on the way
  // out, also when it did not fit, so a first call with a null buffer asks for the size. An id of
  // 5 units with room for 4 returns HQ_E_BUFFER_TOO_SMALL and sets *length to 5. No closing zero
  // is written, so room for exactly 5 is enough.
  Status gridJobIdText(GridJob* job, char16_t* buffer, uint64_t* length, StatusSink*) override {
    if (!job || !length) return HQ_E_INVALID_ARG;
    const std::u16string& id = job->idText;
    bool fits = buffer && *length >= id.size();
    if (fits) std::copy(id.begin(), id.end(), buffer);
    *length = id.size();
    return fits ? HQ_OK : HQ_E_BUFFER_TOO_SMALL;
  }
  Status gridJobEnd(GridJob* job, StatusSink* sink) override { return jobs_.end(job, sink); }
  Status gridJobStatus(GridSession* session, const char16_t* jobId, uint64_t jobIdLength,
                       GridJobStatus* status, StatusSink* sink) override {
    return jobs_.status(session, jobId, jobIdLength, status, sink);
  }
  Status gridJobStatusFree(GridJobStatus* status, StatusSink*) override {
    if (!status) return HQ_E_INVALID_ARG;
    // The cast back to std::u16string is what lets the right destructor run. The fields are
    // cleared after it, so a second call deletes null, which does nothing; the status struct
    // itself stays the caller's.
    delete static_cast<std::u16string*>(status->extension);
    status->extension = nullptr;
    status->node = nullptr;
    status->nodeLength = 0;
    return HQ_OK;
  }

  Status gridHostSessionOpen(const GridSessionRequest* request, GridSession** session,
                             StatusSink* sink) override {
    return openHostSession(request, session, sink);
  }
  Status gridHostsQuery(GridSession* session, const GridHostRequest* request, char16_t** hosts,
                        uint64_t* length, StatusSink* sink) override {
    return queryHosts(session, request, hosts, length, sink);
  }
  // The text is released by its pointer alone, so this does not depend on the session still being
  // open.
  Status gridHostsFree(GridSession*, char16_t* hosts, uint64_t, StatusSink*) override { return freeHosts(hosts); }

 private:
  HostKernel* kernel_;
  GridJobs jobs_;
};

}  // namespace
}  // namespace hq

// C linkage keeps the symbol's name unmangled and default visibility exports it, so a loader can
// find it by name. A null context is accepted: the object then works with a null kernel and
// nothing is posted.
extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* hqegrid(hq::ExtContext* context) {
  auto* extension = new (std::nothrow) hq::HqEGridImpl(context ? context->kernel : nullptr);
  // A failed allocation skips this block and is returned as null, without a message.
  if (extension && !extension->valid()) {
    if (context && context->sink)
      hq::hqSinkPostMsg(context->sink, hq::HQ_SEV_ERROR, hq::HQ_E_THREAD_CREATE,
                        "the grid extension's watcher or job script");
    // The caller gets null and would have nothing to release, so the half-started object must go
    // here.
    extension->destroy();
    return nullptr;
  }
  return extension;
}
