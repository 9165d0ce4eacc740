// Version texts as the runtime reads and writes them: "major[.minor[.modification]]" and the
// packed number major x 1,000,000 + minor x 1,000 + modification.
#pragma once

#include <cstdint>
#include <string>

namespace hq {

inline constexpr uint32_t HQ_VERSION_MAJOR = 1000000;

// The text's packed number (major up to 4000, the others up to 999); false for any other text.
bool hqVersionParse(const char16_t* text, uint64_t length, uint32_t* number);
// The packed number as "major.minor.modification".
std::u16string hqVersionText(uint32_t number);

}  // namespace hq
