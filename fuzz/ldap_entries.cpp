// Fuzz target: what a directory sends turned into a configuration group. The input is an entry
// name and attributes ("\1" ends a name or value, "\2" an attribute: name\1value\1value\2...),
// converted as the extension converts them, then read through the attribute table with the
// password decoding as the LDAP source reads them. Everything taken from the pool goes back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hatcher/config/ldap/ldap_entry_values.h"
#include "hq/status_sink.h"
#include "platform/extensions/hqeldap/entry_groups.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"

namespace {

hq::HostKernel* kernel() {
  static hq::KernelHandle handle = [] {
    hq::KernelConfig config;
    config.logFile = "/dev/null";
    return hq::createHostKernel(config);
  }();
  return handle.get();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = kernel();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> attributeTexts = split(input, '\2');
  std::u16string name(attributeTexts[0].begin(), attributeTexts[0].end());
  std::vector<hq::eldap::RawAttribute> attributes;
  for (size_t i = 1; i < attributeTexts.size(); ++i) {
    std::vector<std::string_view> pieces = split(attributeTexts[i], '\1');
    attributes.push_back({pieces[0], std::vector<std::string_view>(pieces.begin() + 1, pieces.end())});
  }
  hq::fuzzing::FuzzPool pool;
  hq::TypedOptionGroup* group = nullptr;
  if (hq::eldap::makeEntryGroup(&pool, name, attributes, &group) != hq::HQ_OK) {
    hq::fuzzing::require(pool.live() == 0);
    return 0;
  }
  hq::StatusSink* sink = hqKernel->statusSink();
  hq::Logger* logger = hqKernel->loggerService()->defaultLogger();
  if (hq::ldapEntryParseValues(group, true, &pool, logger, sink) == hq::HQ_OK)
    hq::ldapEntryDecodePasswords(group, &pool, sink);
  hq::hqTypedOptionGroupFree(&pool, group);
  hq::fuzzing::require(pool.live() == 0);
  return 0;
}
