// The kernel's national-language service: case changes from ICU, the class test through the
// Unicode-data extension, number parsing and formatting, transcoders and the message catalogue.
#pragma once

#include "hq/nls.h"
#include "platform/kernel/nls/decimal_converter.h"
#include "platform/kernel/nls/status_catalogue.h"

namespace hq {

class NlsServiceImpl final : public NlsService {
 public:
  explicit NlsServiceImpl(HostKernel* owner);
  ~NlsServiceImpl() override;
  NlsServiceImpl(const NlsServiceImpl&) = delete;
  NlsServiceImpl& operator=(const NlsServiceImpl&) = delete;

  MessageCatalogue* messages() override;
  Transcoder* transcoder(uint32_t encoding) override;
  char16_t hqNlsUpper(char16_t unit, uint32_t flags) override;
  char16_t hqNlsLower(char16_t unit, uint32_t flags) override;
  Locale* hqNlsLocale(const char16_t* name, uint32_t length) override;
  // Without the Unicode-data extension in udbExtension the service knows no class: 0.
  uint32_t hqNlsClassTest(char16_t unit, uint32_t mask) override;
  NumberConverter* numberConverter() override;

 private:
  StatusCatalogue catalogue_;
  DecimalConverter converter_;
};

}  // namespace hq
