// ClusterInstance: one cluster as GetClusterInstance hands it out. The logical server it stands
// for belongs to a configuration that a refresh may end, so it keeps copies of the logical
// server's id and name, read during init (the caller holds the configuration), never the record.
#pragma once

#include <string>

#include "hq/rux_runtime_classes.h"
#include "platform/rux/classes/runtime_class.h"

namespace hq::rux {

class ClusterInstance final : public RuntimeComponent {
 public:
  // Takes a ClusterInstanceInit.
  Status init(CallCtx* ctx, void* record) override;

  const std::u16string& id() const { return id_; }
  const std::u16string& name() const { return name_; }

 private:
  std::u16string id_;
  std::u16string name_;
};

}  // namespace hq::rux
