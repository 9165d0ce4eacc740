/*
 * Builds a component by hand, has the runtime serve it over socket pairs and times one event until
 * its last subscriber has it. start() must succeed before once() is called: it registers the
 * component, names the administrator and then connects the subscribers one by one. Each
 * subscriber's handler reports to the shared receipts, on which once() waits. Whatever a failed
 * start() leaves behind is held in members, and the destructor takes down just what was made.
 */
#include "bench/event_fanout/served_events.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "hatcher/class/event_firers.h"
#include "hatcher/class/server_hatcher_desc.h"
#include "hq/text.h"
#include "platform/rux/access_policy.h"
#include "platform/rux/process_identity.h"
#include "platform/rux/text_utf8.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"
#include "platform/rux/rux_runtime.h"
#include "platform/rux/session.h"
#include "runtime/frame/module_frame.h"
#include "runtime/rux/session_bind.h"

namespace eventfanout {

namespace {

using namespace hq;

// The same id goes into the plain send's frame in the bench's main file; the two must stay equal
// for both ways to carry the same bytes.
constexpr RuxUuid kServer = ruxUuidFromText("6F9619FF-8B86-D011-B42D-00C04FC964FF");
constexpr std::chrono::milliseconds kLimit{30000};

std::string statusText(const char* what, Status status) {
  // A message longer than 95 characters is cut off by snprintf, not written past the buffer.
  char text[96];
  std::snprintf(text, sizeof text, "%s: status 0x%08x", what, status);
  return text;
}

}  // namespace

// The firing thread's context, in a session of its own as the runtime binds a caller's.
ServedEvents::ServedEvents() {
  if (rux::Session* session = rux::Session::create("bench")) {
    rux::bindContext(&ctx_, session, true);
    bound_ = true;
  }
}

ServedEvents::~ServedEvents() {
  // The subscribers go first: each connection's end lets go of its sinks in the sources.
  for (Subscriber& subscriber : subscribers_) {
    // The proxy was built on a reference to the connection, so it goes first.
    subscriber.proxy.reset();
    subscriber.connection->close();
  }
  if (served_) served_->endAll();
  // The 0 withdraws what start() registered with 1.
  if (registered_) ctx_.objOps->registerComponent(&ctx_, 0, ref_);
  for (EventSource* source : {&component_.hatcherEvents, &component_.logEvents})
    source->componentEnding(&ctx_);
  if (component_.lock) component_.lock->release();
  if (ref_) {
    // component_ is a member of this object, not the reference's own, so the two are parted before
    // the reference is destroyed.
    ref_->component = nullptr;
    ctx_.objOps->destroyCompRef(&ctx_, ref_);
  }
  // The class was built on the pool and must be gone before the pool is.
  class_.reset();
  if (pool_) pool_->hqPoolDestroy();
  if (bound_) hqRuxCtxEnd(&ctx_);
  if (!accessPath_.empty()) ::unlink(accessPath_.c_str());
}

// The subscribers are this process's own user, named the administrator: an administrator's
// subscriptions are not bounded per user, and the bench measures many subscribers.
bool ServedEvents::nameAdministrator(std::string* error) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array.
  char name[] = "/tmp/hqbenchaccessXXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) {
    *error = "no access file";
    return false;
  }
  ::close(fd);
  // Stored at once, so that the destructor removes the file even if a later step fails.
  accessPath_ = name;
  // The temporary stream closes at the end of this statement, so the line is in the file before
  // the kernel learns its path.
  std::ofstream(accessPath_, std::ios::trunc) << "admin " << rux::effectiveUserName() << "\n";
  std::u16string path;
  rux::utf8ToUtf16(accessPath_, &path);
  // The value's size is in bytes, two per UTF-16 unit: the 24 characters of this path give 48.
  if (Status status = hqKernel->hqNamedValueSet(rux::kAccessFileValue, textLength(rux::kAccessFileValue), 0,
                                                HQ_NV_TEXT, path.data(), path.size() * 2, 0, 0)) {
    *error = statusText("the access file is not taken", status);
    return false;
  }
  return true;
}

bool ServedEvents::start(size_t count, std::string* error) {
  if (!bound_) {
    *error = "no runtime session";
    return false;
  }
  pool_ = hqKernel->hqPoolCreate(nullptr, nullptr, "event fan-out class pool");
  class_ = std::make_unique<ServerHatcherClass>(pool_);
  LockAttrs attrs;
  component_.lock = hqKernel->hqLockCreate(&attrs, nullptr, "woisem");
  component_.classObject = class_.get();
  if (Status status = ctx_.objOps->newCompRef(class_.get(), &ctx_, &ref_)) {
    *error = statusText("no component reference", status);
    return false;
  }
  ref_->component = &component_;
  component_.compRef = ref_;
  if (Status status = ctx_.objOps->registerComponent(&ctx_, 1, ref_)) {
    *error = statusText("the component is not served", status);
    return false;
  }
  registered_ = true;
  // Comes before any connection is opened, so that every subscriber is met with the access file in
  // place.
  if (!nameAdministrator(error)) return false;
  served_ = std::make_unique<rux::ServedConnections>();
  for (size_t i = 0; i < count; ++i)
    if (!subscribe(error)) return false;
  return true;
}

bool ServedEvents::subscribe(std::string* error) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    *error = "no socket pair";
    return false;
  }
  // One end is served before the other opens its session, so that the hello finds a peer to answer
  // it.
  if (Status status = served_->serve(transport::plainStream(fds[0]), nullptr, 0, u"bench peer")) {
    *error = statusText("not served", status);
    return false;
  }
  wire::Hello hello;
  hello.clsid = kServerHatcherClass.clsid;
  hello.clientHost = u"bench";
  Subscriber subscriber;
  wire::WireRef root;
  if (Status status = transport::openSession(transport::plainStream(fds[1]), hello, {},
                                             &subscriber.connection, &root)) {
    *error = statusText("the session was refused", status);
    return false;
  }
  // Moving the Subscriber later is harmless to this reference: the connection stays where it is on
  // the heap and only its pointer moves.
  subscriber.proxy =
      std::make_unique<transport::ClassProxy>(kServerHatcherClass, *subscriber.connection, root);
  uint32_t cookie = 0;
  Status status = subscriber.proxy->advise(
      "HatcherEvents",
      [this](std::string_view, const std::vector<wire::CallValue>&) { receipts_.arrived(); },
      &cookie);
  // Kept even when the subscription was refused, so that the destructor closes its connection too.
  subscribers_.push_back(std::move(subscriber));
  if (status != HQ_OK) *error = statusText("the subscription was refused", status);
  return status == HQ_OK;
}

double ServedEvents::once() {
  // Armed before the firing, since a handler may run on another thread before the firer returns.
  receipts_.expect(subscribers_.size());
  Clock::time_point start = Clock::now();
  if (shtcFireServerStart(ref_, &ctx_, kServer) != HQ_OK) return -1;
  Clock::time_point last;
  return receipts_.waitLast(kLimit, &last) ? micros(start, last) : -1;
}

}  // namespace eventfanout
