// The hosting program's text services for a client's encoding: converters between the client's
// bytes and UTF-16, and the measure of a text in another encoding.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

// Host encoding identifiers the measure is asked with.
inline constexpr uint32_t HQ_ENCODING_UTF16 = 25;   // the text's side
inline constexpr uint32_t HQ_ENCODING_CLIENT = 29;  // the client's side

class TextConverter {
 public:
  // Converts sourceBytes bytes at source into destination (capacity bytes); *written receives the
  // bytes written. HQ_E_BUFFER_TOO_SMALL when the result does not fit.
  virtual Status convert(const void* source, uint64_t sourceBytes, void* destination,
                         uint64_t capacity, uint64_t* written, uint32_t reserved) = 0;

 protected:
  ~TextConverter() = default;
};

class EncodingService {
 public:
  // The bytes the text (bytes long, in encoding from) takes in encoding to.
  virtual Status measure(const void* text, uint64_t bytes, uint32_t from, uint32_t to,
                         uint64_t* needed) = 0;

 protected:
  ~EncodingService() = default;
};

}  // namespace hq
