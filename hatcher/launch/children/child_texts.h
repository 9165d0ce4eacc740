// How launch log lines name users and processes: masked when the hatcher hides identities.
#pragma once

#include "hatcher/core/hatcher_state.h"

namespace hq {

inline constexpr char16_t kMaskedUserOpen[] = u"<user identity";  // start and failure lines
inline constexpr char16_t kMaskedUser[] = u"<user identity>";     // end lines
inline constexpr char16_t kMaskedProcess[] = u"<child process>";

inline const char16_t* shtcShownUser(const HatcherState* state, const char16_t* user) {
  return state->maskIdentities || !user ? kMaskedUserOpen : user;
}

}  // namespace hq
