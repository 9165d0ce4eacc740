// The object and update service of the runtime's sessions: each object read is one GetObject call
// to the metadata server in the session's repository, each update call one call of the same name;
// the items and values it hands out are copies the caller releases.
#pragma once

#include <memory>
#include <string>

#include "hq/rux_metadata.h"
#include "platform/rux/metadata/metadata_link.h"

namespace hq::rux {

class MetadataObjectService final : public RuxMetadataObjects {
 public:
  MetadataObjectService(std::shared_ptr<MetadataLink> link, std::u16string repository)
      : link_(std::move(link)), repository_(std::move(repository)) {}

  Status begin(CallCtx* ctx) override;
  Status getObject(CallCtx* ctx, const char16_t* type, uint32_t typeLength, const char16_t* id,
                   uint32_t idLength, RuxMetadataItem** out) override;
  Status association(CallCtx* ctx, RuxMetadataItem* object, const char16_t* name,
                     uint32_t nameLength, RuxMetadataItem** first) override;
  Status attribute(CallCtx* ctx, RuxMetadataItem* item, const char16_t* name, uint32_t nameLength,
                   RuxMetadataValue** out) override;
  void releaseValue(CallCtx* ctx, RuxMetadataValue* value) override;
  void releaseObject(CallCtx* ctx, RuxMetadataItem* objectOrList) override;
  void end(CallCtx* ctx) override;
  Status findObject(CallCtx* ctx, const char16_t* type, uint32_t typeLength, const char16_t* name,
                    uint32_t nameLength, RuxMetadataItem** out) override;
  Status beginUpdate(CallCtx* ctx, int32_t* update) override;
  Status setAttribute(CallCtx* ctx, int32_t update, RuxMetadataItem* item, const char16_t* name,
                      uint32_t nameLength, const char16_t* value, uint32_t valueLength) override;
  Status endUpdate(CallCtx* ctx, int32_t update, bool commit) override;

 private:
  const std::shared_ptr<MetadataLink> link_;
  const std::u16string repository_;
};

}  // namespace hq::rux
