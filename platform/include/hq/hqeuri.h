// hqeuri: the URI extension. A builder percent-encodes values for a URI's parameter text; a URI
// object joins scheme, host, port and parameters into "rux://HOST:PORT?PARAMS", or is read back
// from such a text. Texts are UTF-16 in and out; results are taken from the caller's pool and
// returned to it by the caller.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/mem_pool.h"
#include "hq/status.h"
#include "hq/text_converter.h"

namespace hq {

class StatusSink;

// The only scheme a URI object writes.
inline constexpr uint32_t HQ_URI_SCHEME_RUX = 5;
// The longest text (in UTF-16 units) an encoded value or a URI may have; longer ones are refused
// with HQ_E_OUT_OF_RANGE.
inline constexpr uint64_t HQ_URI_MAX_UNITS = 8192;

// What a URI is made of. encoding must be HQ_ENCODING_UTF16 and scheme HQ_URI_SCHEME_RUX. A host
// holding a colon is an IPv6 address and is written in brackets (given with or without them). The
// parameter text is written as given, except that a unit a query may not hold is percent-encoded.
struct UriParts {
  uint32_t encoding = HQ_ENCODING_UTF16;
  uint32_t scheme = HQ_URI_SCHEME_RUX;
  const char16_t* host = nullptr;
  uint64_t hostLength = 0;
  uint16_t port = 0;
  const char16_t* params = nullptr;
  uint64_t paramsLength = 0;
};

class UriBuilder {
 public:
  virtual void release() = 0;
  // Percent-encodes text (length units, encoding HQ_ENCODING_UTF16) as RFC 3986 does: the text's
  // UTF-8 bytes outside the unreserved set, and every unit of reserved, become %XX (upper-case
  // hex). *out gets the result from pool (a terminating NUL follows it), *outBytes its size in
  // bytes without the NUL. HQ_E_INVALID_ARG for a text that is not UTF-16 (a lone surrogate) or
  // another encoding, HQ_E_OUT_OF_RANGE past HQ_URI_MAX_UNITS, HQ_E_NOMEM when the pool is out.
  virtual Status encode(MemPool* pool, const char16_t* text, uint64_t length, uint32_t encoding,
                        const char16_t* reserved, uint32_t reservedCount, char16_t** out,
                        uint64_t* outBytes) = 0;

 protected:
  ~UriBuilder() = default;
};

// One parameter of a URI: the text between commas, split at its first "=", name and value
// percent-decoded. hasValue is 0 for a parameter without "=" ("noredirect").
struct UriParam {
  const char16_t* name = nullptr;
  uint64_t nameLength = 0;
  const char16_t* value = nullptr;
  uint64_t valueLength = 0;
  uint8_t hasValue = 0;
};

class UriObject {
 public:
  virtual void release() = 0;
  // The URI's text from pool, as encode hands out its result.
  virtual Status text(MemPool* pool, uint32_t encoding, char16_t** out, uint64_t* outBytes) = 0;
  // What the URI is made of: the host decoded and without brackets, the parameter text as it
  // stands in the URI (still encoded). The texts are the object's, valid until its release.
  virtual void parts(UriParts* out) const = 0;
  // The parameters in the order of the text; empty ones (",,") are not counted.
  virtual uint32_t paramCount() const = 0;
  // Parameter index (below paramCount) into *out, its texts the object's; HQ_E_INVALID_ARG past them.
  virtual Status param(uint32_t index, UriParam* out) const = 0;

 protected:
  ~UriObject() = default;
};

// The object lib hqeuri.so's entry returns. Both makers answer null on a refusal and post its
// status to sink (when given) at HQ_SEV_ERROR.
class HqUri : public ExtModuleHeader {
 public:
  // scheme is the scheme with its "://" ("rux://"); only that one is taken.
  virtual UriBuilder* builderCreate(const char16_t* scheme, uint64_t length, StatusSink* sink) = 0;
  // Checks and joins the parts: HQ_E_INVALID_ARG for an empty host, port 0, a host a URI cannot
  // carry, or another encoding or scheme; HQ_E_OUT_OF_RANGE for a URI past HQ_URI_MAX_UNITS.
  virtual UriObject* uriCreate(const UriParts& parts, StatusSink* sink) = 0;
  // Reads a URI text back into an object, taking exactly what uriCreate writes ("rux://" in either
  // case, hex digits in either case): HQ_E_URI_MALFORMED (with the reason) for another text,
  // HQ_E_OUT_OF_RANGE past HQ_URI_MAX_UNITS, HQ_E_INVALID_ARG for another encoding.
  virtual UriObject* uriParse(const char16_t* text, uint64_t length, uint32_t encoding,
                              StatusSink* sink) = 0;

 protected:
  ~HqUri() = default;
};

}  // namespace hq
