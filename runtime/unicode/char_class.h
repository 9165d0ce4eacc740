// Character-class tests of one UTF-16 unit, each 1 or 0. Without a national-language service they
// use the built-in Unicode 9.0 range tables; with one, units below 128 use the ASCII records and
// the others are asked of the service with the test's category mask. hqCharIsSpace16 never asks.
#pragma once

namespace hq {

int hqCharIsDigit16(char16_t unit);
int hqCharIsLower16(char16_t unit);
int hqCharIsUpper16(char16_t unit);
int hqCharIsAlpha16(char16_t unit);
int hqCharIsAlnum16(char16_t unit);
int hqCharIsPrint16(char16_t unit);
int hqCharIsXDigit16(char16_t unit);
int hqCharIsPunct16(char16_t unit);
int hqCharIsGraph16(char16_t unit);
int hqCharIsCntrl16(char16_t unit);
int hqCharIsSpace16(char16_t unit);

}  // namespace hq
