// A keyword table of the shapes the configuration uses: aliases, a flag, every value kind and two
// secret ids (16 the operator password, 63 the password).
#pragma once

#include "runtime/options/keyword_table.h"

namespace hq {

inline const KeywordRow kModeWords[] = {
    {u"Fast", 4, 1, HQ_TV_STRING, 1, nullptr, 0},
    {u"Safe", 4, 2, HQ_TV_STRING, 1, nullptr, 0},
};

inline const KeywordRow kOptionRows[] = {
    {u"ListenPort", 10, 1, HQ_TV_INTEGER, 0, nullptr, 0},
    {u"Port", 4, 1, HQ_TV_INTEGER, 1, nullptr, 0},
    {u"Verbose", 7, 2, HQ_TV_FLAG, 1, nullptr, 0},
    {u"Name", 4, 3, HQ_TV_STRING, 1, nullptr, 0},
    {u"Key", 3, 4, HQ_TV_UUID, 1, nullptr, 0},
    {u"Level", 5, 5, HQ_TV_LOGLEVEL, 1, nullptr, 0},
    {u"Data", 4, 6, HQ_TV_RAW, 1, nullptr, 0},
    {u"Count", 5, 8, HQ_TV_LONG, 1, nullptr, 0},
    {u"Mode", 4, 9, HQ_TV_DICTIONARY, 1, kModeWords, 2},
    {u"OperatorPassword", 16, 16, HQ_TV_STRING, 1, nullptr, 0},
    {u"Password", 8, 63, HQ_TV_RAW, 1, nullptr, 0},
};
inline constexpr int32_t kOptionRowCount = 11;

}  // namespace hq
