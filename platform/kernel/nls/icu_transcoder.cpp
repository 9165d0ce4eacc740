/*
 * Converts between an encoding's bytes and UTF-16 through an ICU converter. Each conversion runs
 * twice: a first pass without a destination measures the output, then deliver checks the caller's
 * capacity and runs the second pass into a temporary buffer. The caller's buffer is touched only
 * after that pass succeeds.
 */
#include "platform/kernel/nls/icu_transcoder.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace hq {

namespace {

struct EncodingName {
  uint32_t id;
  const char* icuName;
};

// The console of a Linux host speaks UTF-8.
constexpr EncodingName kEncodings[] = {{kEncodingConsole, "UTF-8"}};

// ICU counts in int32_t; longer texts are refused rather than cut.
bool fitsIcu(uint64_t n) { return n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()); }

// Owns its converter and closes it on release. An ICU converter carries state, so one transcoder
// must not be used by two threads at once.
class IcuTranscoder final : public Transcoder {
 public:
  explicit IcuTranscoder(UConverter* converter) : converter_(converter) {}
  ~IcuTranscoder() override { ucnv_close(converter_); }
  IcuTranscoder(const IcuTranscoder&) = delete;
  IcuTranscoder& operator=(const IcuTranscoder&) = delete;

  void release() override { delete this; }

  Status toUtf16(const char* bytes, uint64_t byteCount, char16_t* buf, uint64_t cap,
                 uint64_t* outLen) override {
    // A null source is accepted only with a zero length.
    if (!fitsIcu(byteCount) || (!bytes && byteCount)) return HQ_E_INVALID_ARG;
    UErrorCode error = U_ZERO_ERROR;
    // With no destination, ICU returns the full length and normally sets U_BUFFER_OVERFLOW_ERROR,
    // which here means success.
    int32_t needed = ucnv_toUChars(converter_, nullptr, 0, bytes, static_cast<int32_t>(byteCount), &error);
    return deliver(needed, error, buf, cap, outLen, [&](std::vector<char16_t>& out, UErrorCode* e) {
      ucnv_toUChars(converter_, out.data(), needed, bytes, static_cast<int32_t>(byteCount), e);
    });
  }

  Status fromUtf16(const char16_t* text, uint64_t length, char* buf, uint64_t cap,
                   uint64_t* outLen) override {
    if (!fitsIcu(length) || (!text && length)) return HQ_E_INVALID_ARG;
    UErrorCode error = U_ZERO_ERROR;
    int32_t needed = ucnv_fromUChars(converter_, nullptr, 0, text, static_cast<int32_t>(length), &error);
    return deliver(needed, error, buf, cap, outLen, [&](std::vector<char>& out, UErrorCode* e) {
      ucnv_fromUChars(converter_, out.data(), needed, text, static_cast<int32_t>(length), e);
    });
  }

 private:
  // Converts into a buffer of our own first: callers transcode in place, with the destination
  // over the source.
  template <typename Unit, typename Convert>
  static Status deliver(int32_t needed, UErrorCode error, Unit* buf, uint64_t cap,
                        uint64_t* outLen, Convert convert) {
    // ICU counts overflow as a failure code, so it is let through by name before other failures
    // are refused.
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return HQ_E_INVALID_ARG;
    if (outLen) *outLen = static_cast<uint64_t>(needed);
    if (!buf || static_cast<uint64_t>(needed) > cap) return HQ_E_BUFFER_TOO_SMALL;
    // The extra unit keeps the vector non-empty when needed is 0. The second pass is told only
    // needed units, so ICU may warn of a missing terminator, which U_FAILURE does not count.
    std::vector<Unit> out(static_cast<size_t>(needed) + 1);
    error = U_ZERO_ERROR;
    convert(out, &error);
    if (U_FAILURE(error)) return HQ_E_INVALID_ARG;
    std::memcpy(buf, out.data(), static_cast<size_t>(needed) * sizeof(Unit));
    return 0;
  }

  UConverter* converter_;
};

}  // namespace

Transcoder* openTranscoder(uint32_t encoding) {
  for (const EncodingName& e : kEncodings) {
    if (e.id != encoding) continue;
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(e.icuName, &error);
    if (U_FAILURE(error)) return nullptr;
    auto* transcoder = new (std::nothrow) IcuTranscoder(converter);
    // The transcoder takes over the converter only if it was created; otherwise the converter is
    // closed here.
    if (!transcoder) ucnv_close(converter);
    return transcoder;
  }
  // An encoding without a table entry gives null, as does a converter ICU cannot open.
  return nullptr;
}

}  // namespace hq
