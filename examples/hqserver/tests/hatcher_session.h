// The hatcher's remote-call session on a Connect Back connection, played by a test: it opens the
// session as the caller, holds the server's LaunchedRuxServer_1_0 and registers the server with
// SetActivity, handing it an activity object of the test's choice; the server's administration
// interfaces are called through a proxy of its administered class.
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "examples/hqserver/administered_desc.h"
#include "hq/launched_server_iface.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/session_opening.h"

namespace hqserver {

// The hatcher's LaunchedServerActivity when the server is not expected to call it.
class NoActivity final : public hq::transport::RemoteObject {
 public:
  hq::Status invoke(hq::transport::RemoteConnection&, uint16_t,
                    const std::vector<hq::wire::CallValue>&, hq::wire::Reply*) override {
    return hq::HQ_E_RUX_NO_METHOD;
  }
  std::shared_ptr<RemoteObject> query(const hq::RuxUuid&) override { return nullptr; }
};

// The unique id a test's server registers with.
inline constexpr char16_t kUniqueId[] = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

inline hq::wire::CallValue textValue(const char16_t* value) {
  return {hq::RUX_ARG_STRING, std::optional<std::u16string>(value)};
}

class HatcherSession {
 public:
  explicit HatcherSession(int connection) {
    namespace launched = hq::launched;
    hq::wire::Hello hello;
    hello.clsid = launched::kLaunchedServerObject;
    hello.clientHost = u"hatcher";
    hq::wire::WireRef root;
    int stream = fcntl(connection, F_DUPFD_CLOEXEC, 0);
    opened = hq::transport::openSession(hq::transport::plainStream(stream), hello, {},
                                        &connection_, &root);
    if (opened != hq::HQ_OK) return;
    EXPECT_EQ(root.iid, launched::kLaunchedServerObject);
    root_ = root;
    opened = connection_->query(root, launched::kLaunchedRuxServer, &rux_);
  }
  ~HatcherSession() {
    if (connection_) connection_->close();
  }

  // The method's status, or the call's failure.
  uint32_t call(uint16_t method, std::vector<hq::wire::CallValue> args) {
    hq::wire::Reply reply;
    hq::Status status = connection_->call(rux_, method, std::move(args), &reply);
    return status == hq::HQ_OK ? reply.status : status;
  }
  uint32_t setActivity(const char16_t* uniqueId, const char16_t* hatcherName,
                       std::shared_ptr<hq::transport::RemoteObject> activity =
                           std::make_shared<NoActivity>()) {
    hq::wire::WireRef ref;
    EXPECT_EQ(connection_->exportObject(activity, hq::launched::kLaunchedServerActivity, &ref),
              hq::HQ_OK);
    return call(hq::launched::kSetActivityMethod,
                {textValue(uniqueId), textValue(hatcherName), {hq::RUX_ARG_INTERFACE, ref}});
  }

  // The server's administration (kAdministeredServerClass), on a reference of its own to the
  // server object.
  std::unique_ptr<hq::transport::ClassProxy> administration() {
    hq::wire::WireRef root;
    EXPECT_EQ(connection_->query(root_, hq::launched::kLaunchedServerObject, &root), hq::HQ_OK);
    return std::make_unique<hq::transport::ClassProxy>(kAdministeredServerClass, *connection_,
                                                       root);
  }
  hq::transport::RemoteConnection& connection() { return *connection_; }

  hq::Status opened = hq::HQ_E_CLOSED;

 private:
  std::unique_ptr<hq::transport::RemoteConnection> connection_;
  hq::wire::WireRef root_;
  hq::wire::WireRef rux_;
};

}  // namespace hqserver
