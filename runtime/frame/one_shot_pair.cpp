/*
 * Hands out the stored pair once; later calls return HQ_E_NO_MORE and write nothing.
 */
#include "runtime/frame/shims.h"

namespace hq {

Status hqOneShotPairNext(OneShotPair* state, uint64_t* first, uint64_t* second) {
  if (state->done) return HQ_E_NO_MORE;
  *first = state->first;
  *second = state->second;
  state->done = 1;
  return HQ_OK;
}

}  // namespace hq
