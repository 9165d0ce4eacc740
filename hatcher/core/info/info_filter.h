// The server filter of the list methods: trailing blanks dropped, a text longer than two units
// enclosed in matching double or single quotes unquoted (a doubled quote inside becomes one),
// then upper-cased; a server passes when the text occurs in its upper-case logical server name
// or server name. An empty filter admits every server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hq/rux_data.h"
#include "hq/status.h"

namespace hq {

class MemPool;

class InfoFilter {
 public:
  InfoFilter() = default;
  ~InfoFilter();
  InfoFilter(const InfoFilter&) = delete;
  InfoFilter& operator=(const InfoFilter&) = delete;

  // Reads the caller's filter (null: none) into a copy from `pool`; HQ_E_NOMEM when it cannot be
  // made.
  Status make(MemPool* pool, const RuxString* filter);

  // The text searched for, upper-case; empty when every server passes.
  std::u16string_view text() const { return {copy_, length_}; }

  // Names already upper-case (a definition keeps them so).
  bool passesUpper(const char16_t* logical, uint64_t logicalLength, const char16_t* name,
                   uint64_t nameLength) const;
  // Names in any case (a launched server's record keeps them as they were).
  bool passes(const char16_t* logical, uint64_t logicalLength, const char16_t* name,
              uint64_t nameLength);

 private:
  bool occursUpper(const char16_t* text, uint64_t length) const;
  bool occurs(const char16_t* text, uint64_t length);

  MemPool* pool_ = nullptr;
  char16_t* copy_ = nullptr;
  uint64_t length_ = 0;
  std::u16string upper_;  // a name upper-cased for the search
};

}  // namespace hq
