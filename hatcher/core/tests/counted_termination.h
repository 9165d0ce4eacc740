// A child's termination that ends nothing and counts: a test sees how often a child was ended.
#pragma once

#include "hatcher/launch/children/child_rec.h"

namespace hq::testing {

inline int terminations = 0;

inline Status countTerminate(ChildRec*) {
  ++terminations;
  return HQ_OK;
}

}  // namespace hq::testing
