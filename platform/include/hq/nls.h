// National-language services of the kernel: Unicode case and classes, locales, number text,
// transcoders and the message catalogue.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class HostKernel;

class Locale {
 public:
  virtual ~Locale() = default;
  virtual void release() = 0;                                                           // slot 2
  virtual Status parseFloat(const char16_t* text, uint64_t length, double* out,
                            uint64_t* end) = 0;                                          // slot 35
  virtual Status parseInteger(const char16_t* text, uint64_t length, uint32_t flags, int64_t* out,
                              uint64_t* end) = 0;                                        // slot 37
};

class NumberConverter {
 public:
  virtual ~NumberConverter() = default;
  virtual Status formatWithOption(uint32_t value, uint32_t r1, uint32_t r2, uint32_t option,
                                  char16_t* buf, uint64_t cap, uint64_t* outLen) = 0;    // slot 47
  virtual Status format(uint32_t value, uint32_t r1, uint32_t r2, uint32_t option, char16_t* buf,
                        uint64_t cap, uint64_t* outLen) = 0;                             // slot 51
};

class Transcoder {
 public:
  virtual ~Transcoder() = default;
  virtual void release() = 0;
  // Converts bytes of the transcoder's encoding to UTF-16; HQ_E_BUFFER_TOO_SMALL with the needed
  // length in outLen when the buffer is short.
  virtual Status toUtf16(const char* bytes, uint64_t byteCount, char16_t* buf, uint64_t cap,
                         uint64_t* outLen) = 0;
  virtual Status fromUtf16(const char16_t* text, uint64_t length, char* buf, uint64_t cap,
                           uint64_t* outLen) = 0;
};

class MessageCatalogue {
 public:
  virtual ~MessageCatalogue() = default;
  // The catalogue format of a message id, or null for an unknown id.
  virtual const char16_t* messageText(uint32_t msgId) = 0;                               // entry 13
};

class NlsService {
 public:
  virtual ~NlsService() = default;
  virtual MessageCatalogue* messages() = 0;                                              // slot 4
  virtual Transcoder* transcoder(uint32_t encoding) = 0;                                 // slot 16
  virtual char16_t hqNlsUpper(char16_t unit, uint32_t flags) = 0;                         // slot 31
  virtual char16_t hqNlsLower(char16_t unit, uint32_t flags) = 0;                         // slot 32
  virtual Locale* hqNlsLocale(const char16_t* name, uint32_t length) = 0;                 // slot 33
  virtual uint32_t hqNlsClassTest(char16_t unit, uint32_t mask) = 0;                      // slot 106
  virtual NumberConverter* numberConverter() = 0;                                         // slot 124

  // Written by the runtime: the loaded Unicode data extension, and the table the service serves.
  void* udbExtension = nullptr;
  HostKernel* kernel = nullptr;
};

}  // namespace hq
