/*
 * Builds one line from an event's name and values: valueLines splits each value into parts, and
 * appendShown adds them with control bytes replaced.
 */
#include "tools/hqcall/event_lines.h"

#include "tools/hqcall/argument_text.h"

namespace hqcall {

namespace {

constexpr std::string_view kElementSeparator = " | ";

void appendShown(std::string* line, const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    *line += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
}

}  // namespace

std::string eventLine(std::string_view event, const std::vector<hq::wire::CallValue>& values) {
  std::string line(event);
  for (const hq::wire::CallValue& value : values) {
    line += ' ';
    std::vector<std::string> parts = valueLines(value);
    for (size_t i = 0; i < parts.size(); ++i) {
      // Event E with the array [a, b] and the number 7 gives "E a | b 7".
      if (i) line += kElementSeparator;
      appendShown(&line, parts[i]);
    }
  }
  return line;
}

}  // namespace hqcall
