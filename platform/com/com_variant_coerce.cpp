// VariantChangeType: a value of one variant type as another. Numbers go through one of two
// forms, an exact 64-bit integer or a double; texts are read and written in the C locale, so a
// late-bound caller's "1.5" means the same on every machine. A double becomes an integer by
// rounding half to even, as COM callers expect.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "hq/com/com_strings.h"
#include "hq/com/com_variant.h"

namespace hq::com {
namespace {

// OLE automation dates run from 0100-01-01 to 9999-12-31.
constexpr double kFirstDate = -657434.0;
constexpr double kPastLastDate = 2958466.0;

struct Number {
  bool integral = true;
  int64_t i = 0;
  double d = 0;

  double asDouble() const { return integral ? static_cast<double>(i) : d; }
};

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trimmed(BSTR text) {
  std::u16string_view t(text ? text : u"", SysStringLen(text));
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  return t;
}

// The ASCII bytes of a text, or false when it holds anything else.
bool asciiOf(std::u16string_view text, std::string* out) {
  out->clear();
  for (char16_t c : text) {
    if (c >= 0x80) return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

bool equalsCaseless(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if ((text[i] | 0x20) != word[i]) return false;
  return true;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kOleEpochDays = daysFromCivil(1899, 12, 30);

// A number text; read as a double for a real target, so that "-0" keeps its sign, and as an
// exact integer where it is one for an integer target.
bool readNumber(std::string_view text, bool real, Number* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  const char* end = text.data() + text.size();
  int64_t i = 0;
  auto r = std::from_chars(text.data(), end, i);
  if (!real && r.ec == std::errc() && r.ptr == end) {
    *out = {true, i, 0};
    return true;
  }
  double d = 0;
  r = std::from_chars(text.data(), end, d, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) return false;
  *out = {false, 0, d};
  return true;
}

// Reads `digits` decimal digits at `*at`.
bool readDigits(std::string_view text, size_t* at, size_t digits, unsigned* value) {
  if (*at + digits > text.size()) return false;
  *value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(c - '0');
  }
  *at += digits;
  return true;
}

// "YYYY-MM-DD", optionally followed by " HH:MM", ":SS" and a fraction (or 'T' instead of the
// blank), as an OLE date.
bool readDate(std::string_view text, double* out) {
  size_t at = 0;
  unsigned year, month, day, hour = 0, minute = 0, second = 0;
  if (!readDigits(text, &at, 4, &year) || at >= text.size() || text[at++] != '-' ||
      !readDigits(text, &at, 2, &month) || at >= text.size() || text[at++] != '-' ||
      !readDigits(text, &at, 2, &day))
    return false;
  if (month < 1 || month > 12 || day < 1) return false;
  const unsigned nextMonth = month == 12 ? 1 : month + 1;
  const int64_t first = daysFromCivil(year, month, 1);
  const int64_t next = daysFromCivil(month == 12 ? year + 1 : year, nextMonth, 1);
  if (day > next - first) return false;
  double fraction = 0;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return false;
    ++at;
    if (!readDigits(text, &at, 2, &hour) || at >= text.size() || text[at++] != ':' ||
        !readDigits(text, &at, 2, &minute))
      return false;
    if (at < text.size()) {
      if (text[at++] != ':' || !readDigits(text, &at, 2, &second)) return false;
      if (at < text.size()) {
        if (text[at] != '.' || at + 1 == text.size()) return false;
        double scale = 0.1;
        for (++at; at < text.size(); ++at, scale /= 10) {
          if (text[at] < '0' || text[at] > '9') return false;
          fraction += (text[at] - '0') * scale;
        }
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  const int64_t whole = daysFromCivil(year, month, day) - kOleEpochDays;
  const double time = ((hour * 60.0 + minute) * 60.0 + second + fraction) / 86400.0;
  // Before 1899-12-30 the time of day still counts forward, away from the whole days.
  *out = whole < 0 ? static_cast<double>(whole) - time : static_cast<double>(whole) + time;
  return true;
}

// The value of a scalar variant as a number; DISP_E_TYPEMISMATCH when it has none.
HRESULT numberOf(const VARIANT& from, Number* out) {
  switch (from.vt) {
    case VT_EMPTY: *out = {true, 0, 0}; return S_OK;
    case VT_I2: *out = {true, from.iVal, 0}; return S_OK;
    case VT_I4:
    case VT_INT: *out = {true, from.lVal, 0}; return S_OK;
    case VT_UI4: *out = {true, from.ulVal, 0}; return S_OK;
    case VT_I8: *out = {true, from.llVal, 0}; return S_OK;
    case VT_BOOL: *out = {true, from.boolVal ? -1 : 0, 0}; return S_OK;
    case VT_R8: *out = {false, 0, from.dblVal}; return S_OK;
    case VT_DATE: *out = {false, 0, from.date}; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT toInteger(const Number& n, int64_t low, int64_t high, int64_t* out) {
  if (n.integral) {
    if (n.i < low || n.i > high) return DISP_E_OVERFLOW;
    *out = n.i;
    return S_OK;
  }
  const double r = std::nearbyint(n.d);
  // 2^63 as a double; every double below it converts to int64 exactly.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
  const auto i = static_cast<int64_t>(r);
  if (i < low || i > high) return DISP_E_OVERFLOW;
  *out = i;
  return S_OK;
}

std::u16string widened(std::string_view text) { return {text.begin(), text.end()}; }

std::string dateText(double date) {
  double whole = std::trunc(date);
  auto ms = static_cast<int64_t>(std::llround(std::fabs(date - whole) * 86400000.0));
  if (ms == 86400000) {
    whole += 1;
    ms = 0;
  }
  int64_t year;
  unsigned month, day;
  civilFromDays(static_cast<int64_t>(whole) + kOleEpochDays, &year, &month, &day);
  char buffer[40];
  const int64_t seconds = ms / 1000;
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                        static_cast<long long>(year), month, day,
                        static_cast<long long>(seconds / 3600),
                        static_cast<long long>(seconds / 60 % 60),
                        static_cast<long long>(seconds % 60));
  if (ms % 1000)
    std::snprintf(buffer + n, sizeof buffer - n, ".%03lld", static_cast<long long>(ms % 1000));
  return buffer;
}

// The text form of a scalar variant.
HRESULT textOf(const VARIANT& from, std::string* out) {
  char buffer[32];
  switch (from.vt) {
    case VT_EMPTY: out->clear(); return S_OK;
    case VT_BOOL: *out = from.boolVal ? "true" : "false"; return S_OK;
    case VT_DATE:
      // Written to the millisecond: a value that rounds up past the last day has no text.
      if (!(from.date >= kFirstDate && from.date < kPastLastDate - 0.0005 / 86400))
        return DISP_E_OVERFLOW;
      *out = dateText(from.date);
      return S_OK;
    case VT_R8: {
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, from.dblVal);
      out->assign(buffer, r.ptr);
      return S_OK;
    }
    default: {
      Number n;
      const HRESULT hr = numberOf(from, &n);
      if (FAILED(hr)) return hr;
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, n.i);
      out->assign(buffer, r.ptr);
      return S_OK;
    }
  }
}

// The value a text stands for, read for target type `vt`.
HRESULT readText(BSTR text, VARTYPE vt, Number* out) {
  std::string ascii;
  if (!asciiOf(trimmed(text), &ascii)) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BOOL) {
    if (equalsCaseless(ascii, "true")) {
      *out = {true, -1, 0};
      return S_OK;
    }
    if (equalsCaseless(ascii, "false")) {
      *out = {true, 0, 0};
      return S_OK;
    }
  }
  if (vt == VT_DATE) {
    double date;
    if (readDate(ascii, &date)) {
      *out = {false, 0, date};
      return S_OK;
    }
  }
  return readNumber(ascii, vt == VT_R8 || vt == VT_DATE, out) ? S_OK : DISP_E_TYPEMISMATCH;
}

// Stores number `n` as scalar type `vt`.
HRESULT storeNumber(const Number& n, VARTYPE vt, VARIANT* to) {
  int64_t i = 0;
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_I2:
      hr = toInteger(n, INT16_MIN, INT16_MAX, &i);
      to->iVal = static_cast<int16_t>(i);
      break;
    case VT_I4:
    case VT_INT:
      hr = toInteger(n, INT32_MIN, INT32_MAX, &i);
      to->lVal = static_cast<LONG>(i);
      break;
    case VT_UI4:
      hr = toInteger(n, 0, UINT32_MAX, &i);
      to->ulVal = static_cast<uint32_t>(i);
      break;
    case VT_I8:
      hr = toInteger(n, INT64_MIN, INT64_MAX, &i);
      to->llVal = i;
      break;
    case VT_R8:
      to->dblVal = n.asDouble();
      break;
    case VT_DATE:
      to->date = n.asDouble();
      if (!(to->date >= kFirstDate && to->date < kPastLastDate)) hr = DISP_E_OVERFLOW;
      break;
    case VT_BOOL:
      to->boolVal = (n.integral ? n.i != 0 : n.d != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  to->vt = vt;
  return S_OK;
}

// A view of the value a VT_BYREF variant points at (owning nothing), or the variant itself.
HRESULT followed(const VARIANT* from, VARIANT* view, const VARIANT** out) {
  *out = from;
  if (!(from->vt & VT_BYREF)) return S_OK;
  if (!from->byref) return E_INVALIDARG;
  const VARTYPE vt = from->vt & ~VT_BYREF;
  if (vt == VT_VARIANT) {
    if (from->pvarVal->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
    *out = from->pvarVal;
    return S_OK;
  }
  VariantInit(view);
  view->vt = vt;
  if (vt & VT_ARRAY) {
    view->parray = *from->pparray;
  } else {
    switch (vt) {
      case VT_I2: view->iVal = *static_cast<const int16_t*>(from->byref); break;
      case VT_I4:
      case VT_INT:
      case VT_UI4:
      case VT_ERROR: view->lVal = *from->plVal; break;
      case VT_I8: view->llVal = *from->pllVal; break;
      case VT_R8: view->dblVal = *from->pdblVal; break;
      case VT_DATE: view->date = *from->pdate; break;
      case VT_BOOL: view->boolVal = *from->pboolVal; break;
      case VT_BSTR: view->bstrVal = *from->pbstrVal; break;
      case VT_UNKNOWN:
      case VT_DISPATCH: view->punkVal = *from->ppunkVal; break;
      default: return DISP_E_TYPEMISMATCH;
    }
  }
  *out = view;
  return S_OK;
}

// Builds the coerced value in `to`, a variant that holds nothing yet.
HRESULT coerce(const VARIANT& from, VARTYPE vt, VARIANT* to) {
  if (from.vt == vt) return VariantCopy(to, &from);
  if (vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    case VT_BSTR: {
      std::string text;
      const HRESULT hr = textOf(from, &text);
      if (FAILED(hr)) return hr;
      const std::u16string wide = widened(text);
      to->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      if (!to->bstrVal) return E_OUTOFMEMORY;
      to->vt = VT_BSTR;
      return S_OK;
    }
    case VT_UNKNOWN:
      if (from.vt == VT_EMPTY) {
        to->vt = VT_UNKNOWN;
        to->punkVal = nullptr;
        return S_OK;
      }
      if (from.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      to->punkVal = nullptr;
      if (from.pdispVal) {
        const HRESULT hr =
            from.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&to->punkVal));
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      }
      to->vt = VT_UNKNOWN;
      return S_OK;
    case VT_DISPATCH:
      if (from.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      to->vt = VT_DISPATCH;
      to->pdispVal = nullptr;
      return S_OK;
    default: {
      Number n;
      const HRESULT hr = from.vt == VT_BSTR ? readText(from.bstrVal, vt, &n) : numberOf(from, &n);
      if (FAILED(hr)) return hr;
      return storeNumber(n, vt, to);
    }
  }
}

}  // namespace

HRESULT VariantChangeType(VARIANT* to, const VARIANT* from, WORD, VARTYPE vt) {
  if (!to || !from) return E_INVALIDARG;
  VARIANT view;
  const VARIANT* source;
  HRESULT hr = followed(from, &view, &source);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = coerce(*source, vt, &result);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // `to` may be `from` itself: it is cleared only once the new value stands apart.
  hr = VariantClear(to);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *to = result;
  return S_OK;
}

}  // namespace hq::com
