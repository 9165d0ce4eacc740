// The metadata interface a call context hands out (its slot 29): one object per caller, holding a
// use of the runtime's connection to the metadata server and ending with its last release.
#pragma once

#include <atomic>
#include <memory>

#include "hq/rux_metadata.h"
#include "platform/rux/metadata/metadata_link.h"

namespace hq::rux {

class MetadataInterfaceUse final : public RuxMetadataInterface {
 public:
  explicit MetadataInterfaceUse(std::shared_ptr<MetadataLink> link) : link_(std::move(link)) {}

  Status addRef(CallCtx* ctx, uint32_t* count) override;
  Status release(CallCtx* ctx, uint32_t reserved) override;
  Status getMetadataObjects(CallCtx* ctx, const RuxString* repository, const RuxString* type,
                            RuxString** answer, const RuxString* nameSpace, uint32_t flags,
                            const RuxString* options, int32_t* returnCode) override;

 private:
  ~MetadataInterfaceUse() = default;

  std::atomic<uint32_t> uses_{1};
  const std::shared_ptr<MetadataLink> link_;
};

}  // namespace hq::rux
