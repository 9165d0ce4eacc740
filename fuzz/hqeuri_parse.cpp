// hqeuri's reading: any text (UTF-16 units) is read or refused as malformed or too long. A text
// read gives an object whose own text reads back into the same parts and parameters, and whose
// parts the writer takes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "platform/extensions/hqeuri/uri_objects.h"
#include "platform/extensions/hqeuri/uri_text.h"

using hq::fuzzing::require;

namespace {

std::u16string own(const char16_t* text, uint64_t length) { return std::u16string(text, length); }

// Everything the object answers, in one text.
std::u16string answers(const hq::UriObject* uri) {
  hq::UriParts parts;
  uri->parts(&parts);
  std::u16string out = own(parts.host, parts.hostLength) + u'\n' + char16_t(parts.port) + u'\n' +
                       own(parts.params, parts.paramsLength);
  for (uint32_t i = 0; i < uri->paramCount(); ++i) {
    hq::UriParam param;
    if (uri->param(i, &param) != hq::HQ_OK) {
      out += u"\n!";
      continue;
    }
    out += u'\n' + own(param.name, param.nameLength) + (param.hasValue ? u"=" : u"") +
           own(param.value, param.valueLength);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto units = hq::fuzzing::utf16Units(data, size);
  std::u16string text(units.begin(), units.end());
  hq::Status status = hq::HQ_OK;
  std::string why;
  hq::UriObject* uri = hq::uri::readUri(text, hq::HQ_ENCODING_UTF16, &status, &why);
  if (!uri) {
    require(status == hq::HQ_E_OUT_OF_RANGE || (status == hq::HQ_E_URI_MALFORMED && !why.empty()));
    return 0;
  }
  hq::fuzzing::FuzzPool pool;
  char16_t* written = nullptr;
  uint64_t bytes = 0;
  require(uri->text(&pool, hq::HQ_ENCODING_UTF16, &written, &bytes) == hq::HQ_OK);
  require(bytes / 2 <= hq::HQ_URI_MAX_UNITS);
  hq::UriObject* again = hq::uri::readUri(own(written, bytes / 2), hq::HQ_ENCODING_UTF16, &status, &why);
  require(again && answers(again) == answers(uri));
  hq::UriParts parts;
  uri->parts(&parts);
  std::u16string joined;
  require(hq::uri::uriJoin(parts, &joined) == hq::HQ_OK && joined == own(written, bytes / 2));
  pool.hqPoolFree(written);
  again->release();
  uri->release();
  return 0;
}
