// hqstring: the string extension. String objects hold a copy of a UTF-16 text; the token walk
// finds the options of an option string.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/status.h"

namespace hq {

class StringObject {
 public:
  virtual void release() = 0;
  virtual const char16_t* text() const = 0;  // null for an empty object
  virtual uint64_t length() const = 0;

 protected:
  ~StringObject() = default;
};

// The object lib hqstring.so's entry returns.
class HqString : public ExtModuleHeader {
 public:
  // A copy of the text (length 0: an empty object); null when memory ran out.
  virtual StringObject* stringCreate(const char16_t* text, uint64_t length) = 0;
  // Walks source from *position: the next piece of text that follows an option introducer (one of
  // the units of delimiters) is copied into token and *position moves past it; HQ_E_NO_MORE when
  // no piece is left, HQ_E_NOMEM when the token cannot hold it. An introducer counts only at the
  // start of the text or after a blank, so that "-log logs/x-1.log" is one piece.
  virtual Status tokenNext(const StringObject* source, const StringObject* delimiters,
                           uint64_t* position, StringObject* token) = 0;

 protected:
  ~HqString() = default;
};

}  // namespace hq
