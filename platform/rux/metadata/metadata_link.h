// The runtime's one connection to the metadata server, shared by every caller: made on the first
// call, made again on the call after it ended, each call bounded by the settings' time-out.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hq/status.h"
#include "platform/rux/metadata/metadata_caller.h"
#include "platform/rux/metadata/metadata_connector.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/remote_connection.h"

namespace hq::rux {

class MetadataLink final : public MetadataCaller {
 public:
  MetadataLink(MetadataConnector connector, std::chrono::milliseconds timeout)
      : connector_(std::move(connector)), timeout_(timeout) {}
  ~MetadataLink();
  MetadataLink(const MetadataLink&) = delete;
  MetadataLink& operator=(const MetadataLink&) = delete;

  // Calls the metadata server's method `name` ("GetMetadataObjects", "GetObject") with its inputs
  // in declaration order. HQ_OK: *result holds the method's status and outputs. Otherwise why no
  // answer came: the connection could not be made or was refused (logged), HQ_E_TIMEOUT,
  // HQ_E_CLOSED, or the status of the server's error frame. A call that finds the connection of
  // an earlier call ended (the server restarted) is made once more on a new one.
  Status call(std::string_view name, std::vector<wire::WireData> inputs,
              transport::ProxyResult* result) override;
  // Ends the connection of the moment (once calls still on it returned); the next call makes one.
  void disconnect();

 private:
  // A connection with the proxy of the server's root object on it.
  struct Open {
    std::unique_ptr<transport::RemoteConnection> connection;
    std::unique_ptr<transport::ClassProxy> proxy;
    ~Open();
  };

  // The connection of the moment, made when there is none, it ended or it is `failed` (one a
  // call found closed before its reader saw the end); *made then true.
  Status current(const std::shared_ptr<Open>& failed, std::shared_ptr<Open>* out, bool* made);

  const MetadataConnector connector_;
  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::shared_ptr<Open> open_;
};

}  // namespace hq::rux
