// One unit through the built-in tables: case changes and the case-equivalence class.
#pragma once

namespace hq {

char16_t builtinLower(char16_t unit);
char16_t builtinUpper(char16_t unit);
char16_t foldLowest(char16_t unit);
char16_t foldHighest(char16_t unit);

}  // namespace hq
