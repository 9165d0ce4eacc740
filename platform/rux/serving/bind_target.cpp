/*
 * Turns a bind's URI and credential text into one BindTarget record. readBindTarget splits the
 * URI, takes the host and port, walks the options for the class id and the encryption, and only
 * then lets readCredentials parse the login words. The first fault ends the reading, and faults in
 * the credentials are told by fixed texts that hold none of the input. A refusal can leave the
 * record partly filled, so its fields count only after HQ_OK.
 */
#include "platform/rux/serving/bind_target.h"

#include <string.h>

#include "hq/rux_class_desc.h"
#include "platform/extensions/hqeuri/uri_parse.h"
#include "platform/rux/ascii_caseless.h"
#include "platform/rux/text_utf8.h"

namespace hq::rux {

namespace {

// A bind that waits longer than this is one that waits without a bound.
constexpr uint32_t kMostTimeoutMs = 24u * 3600u * 1000u;

// Setting bit 0x20 folds capitals onto small letters: 'F' (0x46) becomes 0x66 and gives 15. A unit
// that is no hex digit gives -1.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if ((c | 0x20) >= u'a' && (c | 0x20) <= u'f') return (c | 0x20) - u'a' + 10;
  return -1;
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", braces allowed around it.
bool readUuid(std::u16string_view text, RuxUuid* out) {
  // 38 units are the 36 of the bare form and two braces; with a single brace the length is 37 and
  // the next check refuses it.
  if (text.size() == 38 && text.front() == u'{' && text.back() == u'}')
    text = text.substr(1, 36);
  if (text.size() != 36) return false;
  std::string ascii;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != u'-' : hexValue(text[i]) < 0) return false;
    // The cast loses nothing, as the unit has just been found to be a dash or a hex digit.
    ascii.push_back(static_cast<char>(text[i]));
  }
  *out = ruxUuidFromText(ascii);
  return true;
}

// A credential value as the writer encoded it: %XX stands for the unit XX.
bool decodeValue(std::u16string_view text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      out->push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" is refused, while "%41" has its last digit at
    // index 2, below the size of 3, and gives 0x41.
    if (i + 2 >= text.size()) return false;
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char16_t>(high << 4 | low));
    i += 2;
  }
  return true;
}

bool readNumber(std::u16string_view text, uint32_t* out) {
  // At most nine digits, so the largest value, 999999999, fits in 32 bits and the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return false;
  uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  *out = value;
  return true;
}

Status refuseTarget(std::string* why, const char* reason) {
  *why = reason;
  return HQ_E_INVALID_ARG;
}

Status readCredentials(std::u16string_view text, BindTarget* out, std::string* why) {
  bool sawUser = false, sawPassword = false;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(u' ', begin);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string_view word = text.substr(begin, end - begin);
    // After the last word this lies one past the end, which stops the loop.
    begin = end + 1;
    // Two blanks in a row, or one at the start, make an empty word.
    if (word.empty()) continue;
    // The first "=" splits the word, so a value may hold more of them: "user=a=b" gives the value
    // "a=b".
    size_t equals = word.find(u'=');
    if (equals == std::u16string_view::npos)
      return refuseTarget(why, "a word of the credentials has no \"=\"");
    std::u16string_view name = word.substr(0, equals), value = word.substr(equals + 1);
    if (sameAsciiCaseless(name, u"user") && !sawUser) {
      sawUser = true;
      if (!decodeValue(value, &out->user)) return refuseTarget(why, "the user is not well encoded");
    } else if (sameAsciiCaseless(name, u"pass") && !sawPassword) {
      sawPassword = true;
      if (!decodeValue(value, &out->password))
        return refuseTarget(why, "the password is not well encoded");
    } else if (sameAsciiCaseless(name, u"timeout") && out->timeoutMs == 0) {
      // The field itself records that the word was seen: 0 is refused as a value, so a second
      // "timeout" finds it set and falls to the last branch.
      if (!readNumber(value, &out->timeoutMs) || out->timeoutMs == 0 ||
          out->timeoutMs > kMostTimeoutMs)
        return refuseTarget(why, "the time-out is not a number of milliseconds");
    } else {
      return refuseTarget(why, "the credentials hold a word other than user, pass and timeout, or one twice");
    }
  }
  // Checked after the loop because the user may come after the password.
  if (sawPassword && out->user.empty()) return refuseTarget(why, "the credentials give a password but no user");
  return HQ_OK;
}

}  // namespace

BindTarget::~BindTarget() { explicit_bzero(password.data(), password.size() * sizeof(char16_t)); }

Status readBindTarget(std::u16string_view uri, std::u16string_view credentials, BindTarget* out,
                      std::string* why) {
  uri::ReadUri read;
  if (Status status = uri::uriSplit(uri, &read, why); status != HQ_OK) {
    // For a malformed URI *why keeps what uriSplit put there; other failures get the text about
    // the length.
    if (status != HQ_E_URI_MALFORMED) *why = "the URI is too long";
    return HQ_E_INVALID_ARG;
  }
  if (!utf16ToUtf8(read.host, &out->host)) return refuseTarget(why, "the host is not text");
  out->port = read.port;
  bool classNamed = false;
  for (const uri::ReadParam& param : read.paramList) {
    if (!param.decodes) return refuseTarget(why, "a connection option is not well encoded");
    if (sameAsciiCaseless(param.name, u"classfactory")) {
      if (!param.hasValue || !readUuid(param.value, &out->clsid))
        return refuseTarget(why, "the class factory is not a UUID");
      classNamed = true;
    } else if (sameAsciiCaseless(param.name, u"encr")) {
      // "encr" without a value or with an empty one asks for no encryption; when it is repeated,
      // the last one decides.
      out->encrypted = param.hasValue && !param.value.empty();
    }
  }
  if (!classNamed) return refuseTarget(why, "the URI names no class factory");
  return readCredentials(credentials, out, why);
}

}  // namespace hq::rux
