/*
 * Answers the kernel's language requests by handing each one on: case changes to ICU, transcoders
 * and locales to their open functions, messages and numbers to the two member objects. The class
 * test and the destructor share the udbExtension cell, and the object found there is released with
 * the service.
 */
#include "platform/kernel/nls/nls_service_impl.h"

#include <unicode/uchar.h>

#include <atomic>

#include "hq/hqnlsudb.h"
#include "platform/kernel/nls/icu_transcoder.h"
#include "platform/kernel/nls/number_locale.h"

namespace hq {

namespace {

// A case change that leaves the Basic Multilingual Plane cannot be one unit: the unit stays.
char16_t bmpOrSame(char16_t unit, UChar32 mapped) {
  return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

// The acquire load lets a thread that sees a pointer published by a release store also see the
// finished object behind it.
NlsUnicodeData* unicodeData(void*& cell) {
  return static_cast<NlsUnicodeData*>(std::atomic_ref<void*>(cell).load(std::memory_order_acquire));
}

}  // namespace

NlsServiceImpl::NlsServiceImpl(HostKernel* owner) { kernel = owner; }

NlsServiceImpl::~NlsServiceImpl() {
  if (NlsUnicodeData* data = unicodeData(udbExtension)) data->release();
}

MessageCatalogue* NlsServiceImpl::messages() { return &catalogue_; }

Transcoder* NlsServiceImpl::transcoder(uint32_t encoding) { return openTranscoder(encoding); }

char16_t NlsServiceImpl::hqNlsUpper(char16_t unit, uint32_t) {
  // ICU's simple mapping gives one code point for one, so U+00DF stays as it is instead of
  // becoming "SS".
  return bmpOrSame(unit, u_toupper(unit));
}

char16_t NlsServiceImpl::hqNlsLower(char16_t unit, uint32_t) {
  return bmpOrSame(unit, u_tolower(unit));
}

Locale* NlsServiceImpl::hqNlsLocale(const char16_t* name, uint32_t length) {
  return openNumberLocale(name, length);
}

uint32_t NlsServiceImpl::hqNlsClassTest(char16_t unit, uint32_t mask) {
  NlsUnicodeData* data = unicodeData(udbExtension);
  // One common bit is enough: a category mask of 4 tested against 6 gives 1.
  return data && (data->categoryMask(unit) & mask) ? 1 : 0;
}

NumberConverter* NlsServiceImpl::numberConverter() { return &converter_; }

}  // namespace hq
