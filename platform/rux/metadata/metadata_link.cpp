/*
 * Keeps one connection to the metadata server, opened by the first call and shared by later ones.
 * A call resolves the method and converts its inputs, obtains the open connection, and sends
 * through its proxy. The mutex guards which connection is current but is not held during the call
 * itself, so a call keeps the connection alive by its own reference. A kept connection that turns
 * out closed is replaced once.
 */
#include "platform/rux/metadata/metadata_link.h"

#include "hq/log_level.h"
#include "hq/rux_metadata_class.h"
#include "platform/rux/metadata/metadata_log.h"
#include "platform/rux/transport/session_opening.h"
#include "runtime/frame/log.h"

namespace hq::rux {

MetadataLink::Open::~Open() {
  proxy.reset();  // its references go back while the connection still runs
  if (connection) connection->close();
}

MetadataLink::~MetadataLink() { disconnect(); }

void MetadataLink::disconnect() {
  // Declared outside the locked block, so closing happens after the mutex is released. If a call
  // still holds the connection, it closes when that call lets go.
  std::shared_ptr<Open> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(open_);
  }
}

Status MetadataLink::current(const std::shared_ptr<Open>& failed, std::shared_ptr<Open>* out,
                             bool* made) {
  // Held through the whole connection attempt: callers arriving meanwhile wait, then share the new
  // connection instead of making their own.
  std::lock_guard lock(mutex_);
  *made = !open_ || open_ == failed || open_->connection->ended() != HQ_OK;
  // Here failed may refer to the same variable as *out, so it must be compared before *out is
  // written.
  if (!*made) {
    *out = open_;
    return HQ_OK;
  }
  // The ended connection goes before the next is made, so its threads are not kept meanwhile.
  open_.reset();
  std::unique_ptr<ByteStream> stream;
  wire::Hello hello;
  std::string why;
  Status status = connector_(&stream, &hello, &why);
  auto open = std::make_shared<Open>();
  wire::WireRef root;
  transport::ConnectionOptions options;
  options.callTimeout = timeout_;
  if (status == HQ_OK) {
    status = transport::openSession(std::move(stream), hello, options, &open->connection, &root);
    if (status != HQ_OK) why = "the session was refused";
  }
  if (status != HQ_OK) {
    HQ_LOG_MSG(metadataLogger(), LOG_ERROR, HQ_MSG_METADATA_UNREACHABLE, why.c_str(), status);
    return status;
  }
  open->proxy = std::make_unique<transport::ClassProxy>(kMetadataServerClass, *open->connection, root);
  HQ_LOG_TEXT(metadataLogger(), LOG_DEBUG, u"Connected to the metadata server.");
  // Stored once fully opened; after a failure open_ stays empty and the next call tries again.
  open_ = open;
  *out = std::move(open);
  return HQ_OK;
}

Status MetadataLink::call(std::string_view name, std::vector<wire::WireData> inputs,
                          transport::ProxyResult* result) {
  transport::ProxyMethod method;
  std::string why;
  std::vector<wire::CallValue> args;
  if (Status status = transport::findProxyMethod(kMetadataServerClass, name, "MetadataObjects", &method, &why);
      status != HQ_OK)
    return status;
  // Built once, outside the loop, because the inputs are moved from and a second attempt needs the
  // same values.
  if (Status status = transport::buildCallValues(method.method(), std::move(inputs), &args, &why);
      status != HQ_OK)
    return status;
  Status status = HQ_OK;
  std::shared_ptr<Open> open;
  for (int attempt = 0;; ++attempt) {
    bool made = false;
    if (Status failed = current(open, &open, &made); failed != HQ_OK) return failed;  // logged there
    status = open->proxy->call(method, args, result, timeout_);
    // Retries when a reused connection proved closed: attempt 0 fails, current replaces it,
    // attempt 1 is final. A connection made for this call is not retried.
    if (status != HQ_E_CLOSED || made || attempt > 0) break;
  }
  // A refusal (the caller may not read the repository) is said here: the caller sees a status only.
  Status failure = status != HQ_OK ? status : result->status;
  // A missing object is an ordinary answer and is not logged as an error.
  if (failure != HQ_OK && failure != HQ_E_METADATA_NOT_FOUND)
    HQ_LOG_MSG(metadataLogger(), LOG_ERROR, HQ_MSG_METADATA_CALL_FAILED, std::string(name).c_str(), failure);
  return status;
}

}  // namespace hq::rux
