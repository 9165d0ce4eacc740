// The process's own login as a file gives it: the lines "user=", "domain=" and "password=" (ASCII,
// a CR before the LF allowed). The login is the user, joined to the domain by '@' when there is
// one. The texts hold a password: they are wiped when the record ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hq/status.h"

namespace hq {

class LbOwnLogin {
 public:
  LbOwnLogin() = default;
  ~LbOwnLogin();
  LbOwnLogin(const LbOwnLogin&) = delete;
  LbOwnLogin& operator=(const LbOwnLogin&) = delete;

  std::u16string user;
  std::u16string password;
};

// HQ_E_INVALID_ARG when the text names no user or a value is not ASCII; out is then empty.
Status lbalgParseOwnLogin(std::string_view text, LbOwnLogin* out);

// Overwrites the bytes, in a way the compiler keeps before a free.
void lbalgWipe(void* block, size_t bytes);

}  // namespace hq
