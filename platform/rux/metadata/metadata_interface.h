// The metadata interface a call context hands out (its slot 29): one object per caller, holding a
// use of the runtime's connection to the metadata server (or of a peer's relay of its own) and
// ending with its last release.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "hq/rux_metadata.h"
#include "platform/rux/metadata/metadata_caller.h"

namespace hq::rux {

class MetadataInterfaceUse final : public RuxMetadataInterface {
 public:
  // `repository`: the one the sessions read, where the credential lookup finds its logins.
  MetadataInterfaceUse(std::shared_ptr<MetadataCaller> link, std::u16string repository)
      : link_(std::move(link)), repository_(std::move(repository)) {}

  Status addRef(CallCtx* ctx, uint32_t* count) override;
  Status release(CallCtx* ctx, uint32_t reserved) override;
  Status getMetadataObjects(CallCtx* ctx, const RuxString* repository, const RuxString* type,
                            RuxString** answer, const RuxString* nameSpace, uint32_t flags,
                            const RuxString* options, int32_t* returnCode) override;
  // The UserID and Password of the Login object whose Name is `login`: HQ_E_METADATA_NOT_FOUND
  // when the repository holds none, HQ_E_INVALID_ARG for a name a search cannot carry (a quote).
  Status lookupCredential(CallCtx* ctx, const RuxString* login, RuxString** user,
                          RuxString** password) override;
  // IssueOneTimeLogin of the sessions' repository.
  Status oneTimeCredential(CallCtx* ctx, const RuxString* user, RuxString** loginUser,
                           RuxString** password) override;

 private:
  ~MetadataInterfaceUse() = default;

  std::atomic<uint32_t> uses_{1};
  const std::shared_ptr<MetadataCaller> link_;
  const std::u16string repository_;
};

}  // namespace hq::rux
