/*
 * Answers both version queries with the same fixed 1.0.0 through one helper, so the two agree.
 */
#include "examples/hqserver/server_state.h"

namespace hqserver {

namespace {

hq::Status versionOne(uint64_t* version, uint64_t* release, uint64_t* modification) {
  // Checked before the first store, so a refused call leaves all three outputs as they were.
  if (!version || !release || !modification) return hq::HQ_E_INVALID_ARG;
  *version = 1;
  *release = 0;
  *modification = 0;
  return hq::HQ_OK;
}

}  // namespace

hq::Status ServerState::getVersion(uint64_t* version, uint64_t* release, uint64_t* modification) {
  return versionOne(version, release, modification);
}

hq::Status ServerState::getApiVersion(uint64_t* version, uint64_t* release,
                                      uint64_t* modification) {
  return versionOne(version, release, modification);
}

}  // namespace hqserver
