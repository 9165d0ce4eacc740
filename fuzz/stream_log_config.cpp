// The stream log configuration against arbitrary bytes, in the two forms it arrives in. As a
// runtime array (the bytes as UTF-16 units, texts separated by U+0000, U+FFFF alone a null text,
// texts paired as logger and level): a configuration is taken whole or refused with a reason,
// and one taken makes an array that reads back as the same levels. As hqcall's text
// (LOGGER=LEVEL,...): a text taken is a value the call builder accepts, and its entries shown
// and escaped again read back as the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "hq/log_level.h"
#include "platform/rux/runtime_memory.h"
#include "platform/rux/services/server_log_config.h"
#include "platform/rux/transport/class_proxy.h"
#include "tools/hqcall/argument_text.h"

using hq::fuzzing::require;

namespace {

constexpr hq::RuxParamDesc kConfigParam{" logCfg=", hq::RUX_ARG_ARRAY, hq::RUX_ARRAY_LOG_CONFIG};

hq::RuxString* stringOf(const std::u16string& text) {
  if (text == std::u16string(1, char16_t(0xFFFF))) return nullptr;
  hq::RuxString* string = nullptr;
  require(hq::rux::makeString(static_cast<uint32_t>(text.size()), &string) == hq::HQ_OK);
  std::copy(text.begin(), text.end(), string->text());
  return string;
}

hq::RuxArray* arrayOf(const uint8_t* data, size_t size) {
  std::vector<std::u16string> texts(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit = char16_t(data[i] | data[i + 1] << 8);
    if (unit == 0) texts.emplace_back();
    else texts.back() += unit;
  }
  hq::RuxArray* array = nullptr;
  require(hq::rux::makeArray(hq::RUX_ARRAY_LOG_CONFIG, texts.size() / 2, &array) == hq::HQ_OK);
  for (size_t i = 0; i < array->count; ++i)
    array->logConfig()[i] = {stringOf(texts[2 * i]), stringOf(texts[2 * i + 1])};
  return array;
}

void checkArray(const uint8_t* data, size_t size) {
  hq::RuxArray* array = arrayOf(data, size);
  std::vector<hq::rux::LevelChange> changes;
  std::string why;
  hq::Status status = hq::rux::readLogConfig(array, &changes, &why);
  if (status != hq::HQ_OK) {
    require(status == hq::HQ_E_RUX_LOG_CONFIG && !why.empty() && changes.empty());
    hq::rux::freeArray(array, true);
    return;
  }
  require(changes.size() == array->count && why.empty());
  std::vector<hq::rux::OwnLevel> levels;
  for (const hq::rux::LevelChange& change : changes) {
    require(change.level == hq::LOG_NULL || !hq::rux::levelName(change.level).empty());
    levels.push_back({change.logger, change.level});
  }
  hq::RuxArray* made = nullptr;
  require(hq::rux::makeLogConfig(levels, &made) == hq::HQ_OK);
  std::vector<hq::rux::LevelChange> again;
  require(hq::rux::readLogConfig(made, &again, &why) == hq::HQ_OK && again == changes);
  hq::rux::freeArray(made, true);
  hq::rux::freeArray(array, true);
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void checkText(const std::string& text) {
  hq::wire::WireData value;
  std::string error;
  if (!hqcall::parseArgument(kConfigParam, text, &value, &error)) {
    require(!error.empty());
    return;
  }
  hq::RuxMethodDesc method{"Fuzz.Set", "Set", false, hq::RuxStubVariant::kPlain,
                           hq::RuxTraceForm::kFull, {kConfigParam}};
  std::vector<hq::wire::CallValue> values;
  require(hq::transport::buildCallValues(method, {value}, &values, &error) == hq::HQ_OK);
  std::vector<std::string> lines =
      hqcall::valueLines({kConfigParam.kind + hq::RUX_ARG_OUT_OFFSET, value});
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "," : "") + escaped(lines[i]);
  hq::wire::WireData again;
  require(hqcall::parseArgument(kConfigParam, joined, &again, &error) && again == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkArray(data, size);
  checkText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
