// The last line of a hosting program that cannot go on: after every log record written so far,
// "program: what: detail" on standard error.
#pragma once

#include <string>

namespace hq {

// Always 1, the exit status of a refusal.
int refuseHosting(const char* program, const char* what, const std::string& detail);

}  // namespace hq
