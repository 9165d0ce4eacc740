// A UUID a test writes as text, read as hqcall reads a command line's.
#pragma once

#include <gtest/gtest.h>

#include "tools/hqcall/argument_text.h"

namespace hqcall {

inline hq::RuxUuid uuid(const char* text) {
  hq::RuxUuid id{};
  EXPECT_TRUE(parseUuid(text, &id)) << text;
  return id;
}

}  // namespace hqcall
