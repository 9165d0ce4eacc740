// hqcall's command line and argument texts against arbitrary bytes. The first byte picks a
// described parameter kind, the rest is the argument's text: a refusal always says why, a value
// taken is one the call builder accepts for that parameter, and texts, UUIDs and arrays of them
// show again as they were given (arrays: once their escapes are undone). The same bytes, split
// at NUL, are a command line: parsing never fails without a reason. Taken as a peer's event
// texts, they never make --events print more than one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_pool.h"
#include "platform/rux/transport/class_proxy.h"
#include "tools/hqcall/argument_text.h"
#include "tools/hqcall/call_options.h"
#include "tools/hqcall/event_lines.h"

using hq::fuzzing::require;

namespace {

constexpr hq::RuxParamDesc kParams[] = {
    {" flag=", hq::RUX_ARG_BOOL},
    {" n=", hq::RUX_ARG_I32},
    {" wide=", hq::RUX_ARG_I64},
    {" text=", hq::RUX_ARG_STRING},
    {" id=", hq::RUX_ARG_UUID},
    {" texts=", hq::RUX_ARG_ARRAY, hq::RUX_ARRAY_STRING},
    {" ids=", hq::RUX_ARG_ARRAY, hq::RUX_ARRAY_UUID},
    {" times=", hq::RUX_ARG_ARRAY, hq::RUX_ARRAY_DATE_TIME},
    {" config=", hq::RUX_ARG_ARRAY, hq::RUX_ARRAY_LOG_CONFIG},
    {" ref=", hq::RUX_ARG_INTERFACE},
};

// The text an argument of element kind strings or UUIDs stands for once its escapes are undone.
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) out += text[i] == '\\' ? text[++i] : text[i];
  return out;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "," : "") + lines[i];
  return out;
}

void checkArgument(const hq::RuxParamDesc& param, const std::string& text) {
  hq::wire::WireData value;
  std::string error;
  if (!hqcall::parseArgument(param, text, &value, &error)) {
    require(!error.empty());
    return;
  }
  hq::RuxMethodDesc method{"Fuzz.Take", "Take", false, hq::RuxStubVariant::kPlain,
                           hq::RuxTraceForm::kFull, {param}};
  std::vector<hq::wire::CallValue> values;
  require(hq::transport::buildCallValues(method, {value}, &values, &error) == hq::HQ_OK);
  hq::wire::CallValue shown{param.kind + hq::RUX_ARG_OUT_OFFSET, value};
  std::vector<std::string> lines = hqcall::valueLines(shown);
  if (param.kind == hq::RUX_ARG_STRING) require(lines.size() == 1 && lines[0] == text);
  if (param.kind == hq::RUX_ARG_ARRAY && param.element == hq::RUX_ARRAY_STRING &&
      text.find(',') == std::string::npos)
    require(joinedLines(lines) == unescaped(text));
  if (param.kind == hq::RUX_ARG_UUID) {
    hq::RuxUuid again{};
    require(hqcall::parseUuid(lines.at(0), &again) && again == std::get<hq::RuxUuid>(value));
  }
}

// The bytes as UTF-16 units (odd last byte dropped): one text and a list of the same text twice.
void checkEventLine(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text += char16_t(data[i] | data[i + 1] << 8);
  std::vector<hq::wire::CallValue> values{
      {hq::RUX_ARG_STRING, std::optional<std::u16string>(text)},
      {hq::RUX_ARG_ARRAY,
       std::optional<hq::wire::WireElements>(std::vector<std::u16string>{text, text})}};
  std::string line = hqcall::eventLine("EventLogged", values);
  for (char c : line) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkArgument(kParams[data[0] % std::size(kParams)], text);
  checkEventLine(data + 1, size - 1);

  std::vector<std::string> words{"hqcall"};
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // A command line either goes on, or ends the program at once with help's 0 or a refusal's status.
  const hq::cli::Program program{"hqcall", hqcall::kUsage, 2, true};
  hqcall::Options options;
  int status = hqcall::parseOptions(program, int(argv.size()), argv.data(), &options);
  require(status == -1 || status == 0 || status == program.usageStatus);
  return 0;
}
