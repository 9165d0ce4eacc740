// What every session of the process reports about its host: the names it answers to, the mode
// word and the session options. Set by the hosting program before the first context is bound;
// until then the host's names are the machine's host name.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "hq/rux.h"

namespace hq::rux {

class SessionSettings {
 public:
  // HQ_E_INVALID_ARG for an empty host name or one that repeats another (without regard to case).
  // The options added before are dropped.
  Status set(const RuxSessionSettings& settings);

  uint32_t hostNameCount();
  // Null past the last name. The text stays valid until the next set.
  const char16_t* hostName(uint32_t index, uint32_t* length);
  uint32_t securityMode();
  // Null when the option is not set; names compare without regard to ASCII case. An added
  // option comes before those set.
  const char16_t* option(const char16_t* name, uint32_t nameLength, uint32_t* length);
  // The options of an option text (the tokenizer's flags), each before the options known.
  // HQ_E_INVALID_ARG for a name without a value; the tokenizer's status for a text it refuses.
  Status addOptions(const char16_t* text, uint32_t length, uint32_t flags);

 private:
  // The machine's host name when none was given (or "localhost" when it has none); called under
  // the lock.
  void fillDefault();

  std::mutex lock_;
  RuxSessionSettings settings_;
  // Options added since the last set, the last added first. A list, shortened only by a set: a
  // reader keeps the text it was handed after the lock is gone. A name added again with the same value is not
  // added twice, so a load that repeats its registration adds nothing.
  std::list<std::pair<std::u16string, std::u16string>> added_;
};

}  // namespace hq::rux
