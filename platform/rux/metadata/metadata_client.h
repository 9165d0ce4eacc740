// The runtime's binding to the metadata server: what the contexts' metadata interface (slot 29)
// and the sessions' repository and object service reach, once srvhatch named the server.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hq/rux_metadata.h"
#include "platform/rux/metadata/metadata_connector.h"
#include "platform/rux/metadata/metadata_link.h"
#include "platform/rux/metadata/metadata_objects.h"

namespace hq::rux {

class MetadataClient {
 public:
  // From the hosting program's settings (copied). HQ_E_INVALID_ARG for a malformed address, no
  // repository or time-out, a TLS address without CA file, user and password, or a login given
  // for a local socket (whose caller is this process's user).
  Status configure(const RuxMetadataSettings& settings);
  // The same with a connector of the caller's.
  void configure(MetadataConnector connector, std::u16string repository, std::chrono::milliseconds timeout);

  // Slot 29: a new use for the caller. HQ_E_NOT_SUPPORTED before a server is named,
  // HQ_E_RUX_NO_INTERFACE for an identifier that is neither metadata interface's.
  Status interfaceFor(const RuxUuid* iid, RuxMetadataInterface** out);
  // The repository the sessions read (not terminated), or null before a server is named.
  const char16_t* repository(uint32_t* length);
  // The object service, or null before a server is named.
  RuxMetadataObjects* objects();
  // Ends the connections to the metadata server; a later call makes one again.
  void disconnect();

 private:
  struct Binding {
    Binding(std::shared_ptr<MetadataLink> madeLink, std::u16string named)
        : link(std::move(madeLink)), repository(std::move(named)), objects(link, repository) {}
    std::shared_ptr<MetadataLink> link;
    std::u16string repository;
    MetadataObjectService objects;
  };

  std::shared_ptr<Binding> current();

  std::mutex mutex_;
  std::shared_ptr<Binding> binding_;
  // Bindings a later configure replaced: sessions may still hold their repository text and
  // object service, so they last as long as the client.
  std::vector<std::shared_ptr<Binding>> replaced_;
};

}  // namespace hq::rux
