// A text a peer chose (a user name) as a log line may carry it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hq {

// At most kLoggedUnits units of the text, the rest told by "...", and every control character,
// backslash, quote and unpaired surrogate written as \uXXXX, so that it can neither forge a line
// nor hide in one, nor make one as long as it likes.
inline constexpr size_t kLoggedUnits = 64;
std::u16string loggedText(std::u16string_view text);

}  // namespace hq
