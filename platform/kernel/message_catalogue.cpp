#include "platform/kernel/message_catalogue.h"

#include "platform/kernel/format/wide_format.h"
#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

constexpr char16_t kUnknownFormat[] = u"MSG 0x%8.8x";

// Gives the unknown id's format its one argument through a real argument list.
Status formatUnknownInto(char16_t* buf, uint64_t cap, uint64_t* outLen, ...) {
  va_list args;
  va_start(args, outLen);
  Status status = wideFormatV(kUnknownFormat, 0, buf, cap, outLen, args);
  va_end(args);
  return status;
}

// The last named parameter is a pointer: va_start after a reference is undefined.
Status formatUnknown(std::u16string* out, ...) {
  va_list args;
  va_start(args, out);
  Status status = formatToString(kUnknownFormat, 0, *out, args);
  va_end(args);
  return status;
}

}  // namespace

const char16_t* catalogueFormat(uint32_t msgId) {
  const StatusRow* row = statusRowFind(msgId);
  return row ? row->text : nullptr;
}

Status formatMessageInto(uint32_t msgId, char16_t* buf, uint64_t cap, uint64_t* outLen,
                         va_list args) {
  const char16_t* format = catalogueFormat(msgId);
  if (!format) return formatUnknownInto(buf, cap, outLen, msgId);
  return wideFormatV(format, 0, buf, cap, outLen, args);
}

Status formatMessage(uint32_t msgId, std::u16string& out, va_list args) {
  const char16_t* format = catalogueFormat(msgId);
  if (!format) return formatUnknown(&out, msgId);
  return formatToString(format, 0, out, args);
}

}  // namespace hq
