/*
 * Turns the reply of one call into text: failureText builds on statusText for a call that failed,
 * and outputLines lays out the values of one that succeeded. Values become text through
 * valueLines; when there are several outputs, arrays are gathered as columns and handed to
 * columnLines, which cleans the cells, measures them and pads them into rows. Nothing is kept
 * between calls, and writing the lines out is left to the caller.
 */
#include "tools/hqcall/call_output.h"

#include <algorithm>
#include <cstdio>

#include "platform/kernel/utf_text.h"
#include "tools/hqcall/argument_text.h"

namespace hqcall {

using hq::transport::ProxyOutput;
using hq::transport::ProxyResult;

namespace {

constexpr std::string_view kColumnGap = "  ";

// A null text and an empty one both come back as an empty string, so they look alike in the
// output.
std::string showText(const std::optional<std::u16string>& text) {
  return text ? hq::utf16ToUtf8(text->data(), text->size()) : std::string();
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Characters on the screen: UTF-8 sequences count once.
size_t widthOf(const std::string& text) {
  // UTF-8 continuation bytes have 10 as their top two bits and are skipped: the bytes c3 a9 count
  // as 1, where size() would give 2 and leave the column one blank short.
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
}

std::string oneLine(const std::string& text) {
  std::string shown;
  for (char c : text) {
    // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
    // negative, hence below 0x20, and turn them into question marks.
    auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  return shown;
}

struct Column {
  std::string name;
  std::vector<std::string> cells;
  size_t width = 0;
};

// Works in two passes, because a row can only be padded once the widest cell of each column is
// known. A column "Id" with the cells "7" and "1234" gets width 4, so its header is followed by
// two blanks of padding and then the gap.
std::vector<std::string> columnLines(std::vector<Column> columns) {
  size_t rows = 0;
  for (Column& column : columns) {
    rows = std::max(rows, column.cells.size());
    column.width = widthOf(column.name);
    for (std::string& cell : column.cells) {
      cell = oneLine(cell);
      column.width = std::max(column.width, widthOf(cell));
    }
  }
  auto row = [&](auto cellOf) {
    std::string line;
    for (size_t c = 0; c < columns.size(); ++c) {
      const std::string& cell = cellOf(columns[c]);
      line += cell;
      // The width is the maximum over the name and all cells, so this unsigned subtraction cannot
      // wrap.
      if (c + 1 < columns.size())
        line += std::string(columns[c].width - widthOf(cell), ' ') + std::string(kColumnGap);
    }
    // On a line of nothing but blanks the search gives npos, and npos + 1 is 0, so the whole line
    // is erased.
    line.erase(line.find_last_not_of(' ') + 1);  // an empty last cell leaves no blanks behind
    return line;
  };
  static const std::string kEmpty;
  std::vector<std::string> lines{row([](const Column& column) -> const std::string& {
    return column.name;
  })};
  for (size_t i = 0; i < rows; ++i)
    lines.push_back(row([i](const Column& column) -> const std::string& {
      return i < column.cells.size() ? column.cells[i] : kEmpty;
    }));
  return lines;
}

}  // namespace

std::string statusText(hq::Status status) {
  std::string text = "status " + hex(status);
  const hq::StatusRow* row = hq::statusRowFind(status);
  return row ? text + " (" + row->name + ")" : text;
}

std::string failureText(const ProxyResult& result) {
  std::string text = statusText(result.status);
  if (result.errorText) text += ": " + showText(result.errorText);
  // The exception fields are read for this one status only; other failures end with the status and
  // error text.
  if (result.status != hq::wire::kExceptionStatus) return text;
  text += "; exception ";
  if (result.exception) text += std::string(result.exception->name) + " ";
  text += uuidText(result.exceptionId) + " code " + hex(result.exceptionCode);
  if (result.exceptionText) text += ": " + showText(result.exceptionText);
  return text;
}

std::vector<std::string> outputLines(const std::vector<ProxyOutput>& outputs) {
  if (outputs.size() == 1) return valueLines(outputs[0].value);
  std::vector<std::string> lines;
  std::vector<Column> columns;
  for (const ProxyOutput& output : outputs) {
    std::string name(output.param->name());
    std::vector<std::string> shown = valueLines(output.value);
    // The kind decides, not the number of elements, so an array of one is still a column. With
    // A=1, B=[x, y] and C=[z] the lines are "A=1", "B  C", "x  z" and "y".
    if (output.value.kind == hq::RUX_ARG_ARRAY_OUT)
      columns.push_back({std::move(name), std::move(shown)});
    else
      lines.push_back(name + "=" + (shown.empty() ? std::string() : shown[0]));
  }
  // Without this check, columnLines would return an empty header line for a call that has no
  // arrays.
  if (!columns.empty()) {
    std::vector<std::string> table = columnLines(std::move(columns));
    lines.insert(lines.end(), table.begin(), table.end());
  }
  return lines;
}

}  // namespace hqcall
