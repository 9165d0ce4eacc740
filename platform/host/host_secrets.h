// The secrets of one srvhatch run, taken before any thread starts (the environment is changed
// then) and overwritten when they go.
#pragma once

#include <string>

#include "platform/host/command_line.h"

namespace hq {

struct HostSecrets {
  HostSecrets() = default;
  HostSecrets(const HostSecrets&) = delete;
  HostSecrets& operator=(const HostSecrets&) = delete;
  ~HostSecrets();

  std::u16string operatorPassword;  // empty: none given
  std::u16string bindPassword;      // empty: none given (anonymous bind)
  std::u16string metadataPassword;  // the metadata server's login; empty: none given
};

// Each secret from its file when one is named, else from its environment variable; both variables
// leave the environment either way. False, said on standard error, for a file or value that
// cannot be used or a bind name without a bind password (or the reverse). The metadata server's
// password comes from its file only.
bool takeHostSecrets(const HostOptions& options, HostSecrets* secrets);

}  // namespace hq
