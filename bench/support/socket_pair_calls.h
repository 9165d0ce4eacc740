// Remote calls of the ServerHatcher class on a local socket pair, both ends in this process: an
// object served at one end as one interface, and the class's proxy on it at the other, for benches
// that time a method through the remote-call transport beside a bare Ping on the same connection.
#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hatcher/class/server_hatcher_desc.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/plain_stream.h"
#include "platform/rux/transport/remote_connection.h"
#include "platform/rux/wire/frame.h"

namespace hq::bench {

class SocketPairCalls {
 public:
  SocketPairCalls(std::shared_ptr<transport::RemoteObject> served, const RuxUuid& iid) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      problem = "socketpair";
      return;
    }
    server_ = std::make_unique<transport::RemoteConnection>(transport::plainStream(fds[0]),
                                                            transport::ConnectionOptions{}, wire::kMaxFrameBody);
    client_ = std::make_unique<transport::RemoteConnection>(transport::plainStream(fds[1]),
                                                            transport::ConnectionOptions{}, wire::kMaxFrameBody);
    wire::WireRef root;
    server_->exportObject(std::move(served), iid, &root);
    server_->start();
    client_->start();
    proxy_ = std::make_unique<transport::ClassProxy>(kServerHatcherClass, *client_, root);
  }
  ~SocketPairCalls() {
    proxy_.reset();
    if (client_) client_->close();
    if (server_) server_->close();
  }
  SocketPairCalls(const SocketPairCalls&) = delete;
  SocketPairCalls& operator=(const SocketPairCalls&) = delete;

  // The call went and its answer came; *status is the method's result.
  bool call(const transport::ProxyMethod& method, std::vector<wire::WireData> inputs, uint32_t* status) {
    std::vector<wire::CallValue> args;
    transport::ProxyResult result;
    std::string why;
    bool answered = transport::buildCallValues(method.method(), std::move(inputs), &args, &why) == HQ_OK &&
                    proxy_->call(method, std::move(args), &result) == HQ_OK;
    *status = result.status;
    return answered;
  }

  std::string problem;  // why the connection is not there

 private:
  std::unique_ptr<transport::RemoteConnection> server_, client_;
  std::unique_ptr<transport::ClassProxy> proxy_;
};

}  // namespace hq::bench
