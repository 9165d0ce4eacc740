#include "platform/kernel/format/wide_format.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/kernel/utf_text.h"

namespace hq {
namespace {

// Bounded output: counts every unit the result needs but stores only those that fit, so a short
// buffer is never overrun and the caller learns the size to retry with.
class WideOut {
 public:
  WideOut(char16_t* buf, uint64_t cap) : buf_(buf), cap_(buf ? cap : 0) {}

  void put(char16_t unit) {
    if (len_ < cap_) buf_[len_] = unit;
    ++len_;
  }
  void repeat(char16_t unit, uint64_t count) {
    uint64_t room = len_ < cap_ ? cap_ - len_ : 0;
    uint64_t stored = count < room ? count : room;
    for (uint64_t i = 0; i < stored; ++i) buf_[len_ + i] = unit;
    len_ += count;
  }
  uint64_t length() const { return len_; }
  bool fits() const { return len_ <= cap_; }
  void terminate() {
    if (len_ < cap_) buf_[len_] = u'\0';
  }

 private:
  char16_t* buf_;
  uint64_t cap_;
  uint64_t len_ = 0;
};

// One directive: %[flags][width][.precision][length]conversion.
struct Directive {
  bool leftAlign = false;
  bool zeroPad = false;
  uint64_t width = 0;
  int64_t precision = -1;  // -1: none given
  char16_t length = 0;     // 'h', 'l', 'L' (written "ll") or 0
  char16_t conversion = 0;
};

// Format texts are walked through this cursor so that counted and NUL-terminated formats share
// one parser.
class FormatCursor {
 public:
  FormatCursor(const char16_t* fmt, uint32_t fmtLen) : p_(fmt), counted_(fmtLen != 0), left_(fmtLen) {}
  bool atEnd() const { return counted_ ? left_ == 0 : *p_ == u'\0'; }
  char16_t peek() const { return atEnd() ? u'\0' : *p_; }
  char16_t take() {
    char16_t c = *p_++;
    if (counted_) --left_;
    return c;
  }
  uint64_t offset(const char16_t* start) const { return static_cast<uint64_t>(p_ - start); }

 private:
  const char16_t* p_;
  bool counted_;
  uint32_t left_;
};

// Widths and precisions in a format text beyond this are refused rather than honoured: no
// message needs them and they would only make a size query absurd.
constexpr uint64_t kMaxFieldDigits = 100000;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool readNumber(FormatCursor& cur, uint64_t* out) {
  uint64_t n = 0;
  while (isDigit(cur.peek())) {
    n = n * 10 + static_cast<uint64_t>(cur.take() - u'0');
    if (n > kMaxFieldDigits) return false;
  }
  *out = n;
  return true;
}

bool parseDirective(FormatCursor& cur, Directive* d, va_list& args) {
  for (;;) {
    char16_t c = cur.peek();
    if (c == u'-') d->leftAlign = true;
    else if (c == u'0') d->zeroPad = true;
    else break;
    cur.take();
  }
  if (cur.peek() == u'*') {
    cur.take();
    int64_t w = va_arg(args, int);
    if (w < 0) {
      d->leftAlign = true;
      w = -w;
    }
    d->width = static_cast<uint64_t>(w);
  } else if (!readNumber(cur, &d->width)) {
    return false;
  }
  if (cur.peek() == u'.') {
    cur.take();
    if (cur.peek() == u'*') {
      cur.take();
      int p = va_arg(args, int);
      d->precision = p < 0 ? -1 : p;
    } else {
      uint64_t p = 0;
      if (!readNumber(cur, &p)) return false;
      d->precision = static_cast<int64_t>(p);
    }
  }
  if (cur.peek() == u'h' || cur.peek() == u'l') d->length = cur.take();
  if (d->length == u'l' && cur.peek() == u'l') {
    cur.take();
    d->length = u'L';
  }
  if (cur.atEnd()) return false;
  d->conversion = cur.take();
  return true;
}

// Pads a field of `units` units to the directive's width on the side it asks for.
template <typename Emit>
void padded(WideOut& out, const Directive& d, uint64_t units, char16_t fill, Emit emit) {
  uint64_t pad = d.width > units ? d.width - units : 0;
  if (!d.leftAlign) out.repeat(fill, pad);
  emit();
  if (d.leftAlign) out.repeat(u' ', pad);
}

uint64_t textUnits(const char16_t* s, int64_t precision) {
  uint64_t n = 0;
  while ((precision < 0 || n < static_cast<uint64_t>(precision)) && s[n] != u'\0') ++n;
  return n;
}

uint64_t narrowUnits(const char* s, int64_t precision) {
  uint64_t n = 0;
  while ((precision < 0 || n < static_cast<uint64_t>(precision)) && s[n] != '\0') ++n;
  return n;
}

void emitText(WideOut& out, const Directive& d, const char16_t* s) {
  if (!s) s = u"(null)";
  uint64_t n = textUnits(s, d.precision);
  padded(out, d, n, u' ', [&] {
    for (uint64_t i = 0; i < n; ++i) out.put(s[i]);
  });
}

// 8-bit text on this system is UTF-8 (names from the operating system, paths); the precision
// counts bytes, as C's does, and the width counts the UTF-16 units that result.
void emitNarrow(WideOut& out, const Directive& d, const char* s) {
  if (!s) s = "(null)";
  std::u16string wide = utf8ToUtf16(std::string_view(s, narrowUnits(s, d.precision)));
  padded(out, d, wide.size(), u' ', [&] {
    for (char16_t unit : wide) out.put(unit);
  });
}

void emitInteger(WideOut& out, const Directive& d, bool negative, uint64_t magnitude, unsigned base,
                 bool upper) {
  const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  int count = 0;
  for (uint64_t v = magnitude; v != 0; v /= base) digits[count++] = digitsOf[v % base];
  // C's rule: a zero with an explicit precision of 0 prints no digit at all.
  if (magnitude == 0 && d.precision != 0) digits[count++] = '0';
  uint64_t minDigits = d.precision > count ? static_cast<uint64_t>(d.precision) : count;
  uint64_t units = minDigits + (negative ? 1 : 0);
  bool zeroFill = d.zeroPad && !d.leftAlign && d.precision < 0;
  if (zeroFill && d.width > units) minDigits += d.width - units, units = d.width;
  padded(out, d, units, u' ', [&] {
    if (negative) out.put(u'-');
    out.repeat(u'0', minDigits - count);
    for (int i = count - 1; i >= 0; --i) out.put(static_cast<char16_t>(digits[i]));
  });
}

void emitDouble(WideOut& out, const Directive& d, double value) {
  // The widest fixed text of a double is 309 digits plus sign, point and this many decimals.
  constexpr int kMaxDecimals = 60;
  int precision = d.precision < 0 ? 6 : static_cast<int>(d.precision > kMaxDecimals ? kMaxDecimals : d.precision);
  char text[400];
  int n = std::snprintf(text, sizeof text, "%.*f", precision, value);
  if (n < 0) n = 0;
  uint64_t units = static_cast<uint64_t>(n);
  padded(out, d, units, d.zeroPad && !d.leftAlign ? u'0' : u' ', [&] {
    for (uint64_t i = 0; i < units; ++i) out.put(static_cast<unsigned char>(text[i]));
  });
}

bool emitDirective(WideOut& out, const Directive& d, va_list& args) {
  switch (d.conversion) {
    case u's':
      if (d.length == u'h') emitNarrow(out, d, va_arg(args, const char*));
      else emitText(out, d, va_arg(args, const char16_t*));
      return true;
    case u'd': {
      if (d.length == u'h' || d.length == u'L') return false;
      int32_t v = va_arg(args, int32_t);
      uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
      emitInteger(out, d, v < 0, magnitude, 10, false);
      return true;
    }
    // %lu and %lx stay 32-bit: the modules' formats follow the LLP64 convention; %llu is 64-bit.
    case u'u':
    case u'x':
    case u'X': {
      if (d.length == u'h') return false;
      uint64_t v = d.length == u'L' ? va_arg(args, uint64_t) : va_arg(args, uint32_t);
      emitInteger(out, d, false, v, d.conversion == u'u' ? 10 : 16, d.conversion == u'X');
      return true;
    }
    case u'p': {
      if (d.length) return false;
      Directive pointer = d;
      pointer.precision = 16;
      emitInteger(out, pointer, false, reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16, true);
      return true;
    }
    case u'f':
      if (d.length) return false;
      emitDouble(out, d, va_arg(args, double));
      return true;
    case u'c': {
      // A wide character arrives promoted to int; one UTF-16 unit of it is printed.
      if (d.length == u'h') return false;
      char16_t unit = static_cast<char16_t>(va_arg(args, int));
      padded(out, d, 1, u' ', [&] { out.put(unit); });
      return true;
    }
    case u'%':
      out.put(u'%');
      return true;
    default:
      return false;
  }
}

}  // namespace

Status wideFormatV(const char16_t* fmt, uint32_t fmtLen, char16_t* buf, uint64_t cap,
                   uint64_t* outLen, va_list args) {
  uint64_t ignored = 0;
  if (!outLen) outLen = &ignored;
  *outLen = 0;
  if (!fmt) return HQ_E_BAD_FORMAT;
  WideOut out(buf, cap);
  FormatCursor cur(fmt, fmtLen);
  va_list ap;
  va_copy(ap, args);
  Status status = HQ_OK;
  while (!cur.atEnd()) {
    char16_t c = cur.take();
    if (c != u'%') {
      out.put(c);
      continue;
    }
    Directive d;
    if (!parseDirective(cur, &d, ap) || !emitDirective(out, d, ap)) {
      status = HQ_E_BAD_FORMAT;
      break;
    }
  }
  va_end(ap);
  if (status != HQ_OK) return status;
  *outLen = out.length();
  if (!out.fits()) return HQ_E_BUFFER_TOO_SMALL;
  out.terminate();
  return HQ_OK;
}

}  // namespace hq
