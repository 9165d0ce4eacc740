// The session factory of hqruxen: binds a context for code of this process, in a session of the
// process's own user.
#pragma once

#include "hq/rux.h"

namespace hq::rux {

class SessionFactory final : public RuxSessionFactory {
 public:
  // The cell is left as it is: every bind makes a session of its own.
  Status bind(CallCtx* storage, uint64_t size, RuxFactoryCell* cell) override;
};

}  // namespace hq::rux
