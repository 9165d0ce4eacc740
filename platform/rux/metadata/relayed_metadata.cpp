/*
 * Lets the ordinary metadata interface work over a reference to another process. The interface
 * made here hands its calls to a RelayCaller, which finds the method in the metadata class's
 * description, packs the inputs as that method declares them, calls the peer by the method's index
 * and unpacks the reply.
 */
#include "platform/rux/metadata/relayed_metadata.h"

#include <memory>
#include <new>
#include <string>

#include "hq/rux_metadata_class.h"
#include "platform/rux/metadata/metadata_caller.h"
#include "platform/rux/metadata/metadata_interface.h"
#include "platform/rux/serving/remote_reference.h"

namespace hq::rux {
namespace {

// Calls the peer's relay by the metadata class's description; holds one use of the reference.
class RelayCaller final : public MetadataCaller {
 public:
  explicit RelayCaller(RemoteReference* relay) : relay_(relay) { relay_->addRef(nullptr, nullptr); }
  ~RelayCaller() override { relay_->release(nullptr, nullptr); }
  RelayCaller(const RelayCaller&) = delete;
  RelayCaller& operator=(const RelayCaller&) = delete;

  Status call(std::string_view name, std::vector<wire::WireData> inputs,
              transport::ProxyResult* result) override {
    transport::ProxyMethod method;
    std::string why;
    std::vector<wire::CallValue> args;
    // An unknown name or unfitting inputs fail here, before anything is sent.
    if (Status status = transport::findProxyMethod(kMetadataServerClass, name, "LbMetadataObjects", &method, &why))
      return status;
    if (Status status = transport::buildCallValues(method.method(), std::move(inputs), &args, &why)) return status;
    wire::Reply reply;
    if (Status status = relay_->call(method.index, std::move(args), &reply)) return status;
    // The status returned tells whether an answer came; the method's own outcome is in *result.
    return transport::readReply(method, std::move(reply), result);
  }

 private:
  // Valid through the use taken in the constructor, even after the caller released its own.
  RemoteReference* relay_;
};

}  // namespace

Status relayedMetadataInterface(RuxInterface* relay, RuxMetadataInterface** out) {
  if (!out) return HQ_E_INVALID_ARG;
  *out = nullptr;
  // A null relay and a local interface both end as null here.
  auto* reference = dynamic_cast<RemoteReference*>(relay ? relay->asRemote() : nullptr);
  if (!reference) return HQ_E_INVALID_ARG;
  std::shared_ptr<RelayCaller> caller(new (std::nothrow) RelayCaller(reference));
  if (!caller) return HQ_E_NOMEM;
  // The peer answers in its own repository, whatever this side names.
  *out = new (std::nothrow) MetadataInterfaceUse(std::move(caller), std::u16string());
  return *out ? HQ_OK : HQ_E_NOMEM;
}

}  // namespace hq::rux
