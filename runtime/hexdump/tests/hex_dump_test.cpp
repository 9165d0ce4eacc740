/*
 * Checks the dump routines against recorded posts and log records, and against the system's
 * `hexdump -C`. Most tests hand lineArguments to a recorder, which turns each message's raw
 * arguments into text, and then compare ids, offsets or columns cut from that text. The lines are
 * slices of one shared static buffer, because offsets are worked out by subtracting its start. The
 * failure tests set an answer per post number to see where each walking order stops.
 */
#include "runtime/hexdump/hex_dump.h"

#include <gtest/gtest.h>


#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/recording_sink.h"
#include "runtime/testsupport/temp_file.h"

namespace hq {
namespace {

using testing::RecordingLogger;
using testing::RecordingSink;

// The buffer every test dumps; lines name their place in it by offset.
const std::vector<uint8_t>& buffer() {
  // Holds 261 bytes: 16 full lines and one of 5. Being static, it keeps one address for the whole
  // run, which the offset arithmetic in lineArguments needs.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(256 + 5);
    std::iota(b.begin(), b.begin() + 256, 0);
    // The cast keeps the low byte: i = 256 gives 0x17A, stored as 0x7A, and the last byte is 0x7E.
    // The tail is thus printable and contains '|' (0x7C), the character that also frames the
    // column in `hexdump -C`.
    for (size_t i = 256; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x7A + i);
    return b;
  }();
  return bytes;
}

// A line's arguments as text: "values;offset;byte,byte,...;chars".
std::u16string lineArguments(uint32_t msgId, va_list args) {
  // Splits the id back into family and byte count: 0x807fc217 gives base 0x807fc210 and n = 8.
  uint32_t base = msgId & ~0xFu;
  int values = base == HQ_DUMP_LINE ? 0 : base == HQ_DUMP_LINE_PAIR ? 2 : 1;
  int n = static_cast<int>(msgId & 0xF) + 1;
  std::ostringstream out;
  // The va_arg types must follow the order and widths that LineWriter passes: 64-bit values, one
  // pointer, then ints. A wrong type here would shift or corrupt the reads after it.
  for (int i = 0; i < values; ++i) out << (i ? "," : "") << va_arg(args, uint64_t);
  const uint8_t* at = static_cast<const uint8_t*>(va_arg(args, const void*));
  // The subtraction is valid only for a pointer into buffer(), so a test that uses this formatter
  // must dump from there.
  out << ";" << at - buffer().data() << ";";
  for (int i = 0; i < n; ++i) out << (i ? "," : "") << va_arg(args, int);
  out << ";";
  for (int i = 0; i < n; ++i) out << static_cast<char>(va_arg(args, int));
  std::string text = out.str();
  return std::u16string(text.begin(), text.end());
}

// Keeps one char per char16_t, so it is lossless only for ASCII text.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The offset field of a line's arguments.
std::string offsetOf(const std::u16string& arguments) {
  std::string text = narrow(arguments);
  // In "7,8;16;0,1" the first semicolon is at 3 and the next at 6, so the result is the 2
  // characters "16".
  size_t first = text.find(';');
  return text.substr(first + 1, text.find(';', first + 1) - first - 1);
}

// Ids and offsets are parallel lists in posting order; the reverse lists hold the same lines as
// the forward ones.
struct LineCase {
  uint64_t length;
  std::vector<uint32_t> forwardIds;
  std::vector<std::string> forwardOffsets;
  std::vector<uint32_t> reverseIds;
  std::vector<std::string> reverseOffsets;
};

// The lengths cover no line, the shortest line, exactly one full line, the smallest mix of full
// and partial, and several full lines with a partial one. At 40 the rest is 8 bytes, hence the id
// HQ_DUMP_LINE + 7.
const LineCase kLineCases[] = {
    {0, {}, {}, {}, {}},
    {1, {HQ_DUMP_LINE}, {"0"}, {HQ_DUMP_LINE}, {"0"}},
    {16, {HQ_DUMP_LINE + 15}, {"0"}, {HQ_DUMP_LINE + 15}, {"0"}},
    {17, {HQ_DUMP_LINE + 15, HQ_DUMP_LINE}, {"0", "16"}, {HQ_DUMP_LINE, HQ_DUMP_LINE + 15}, {"16", "0"}},
    {40,
     {HQ_DUMP_LINE + 15, HQ_DUMP_LINE + 15, HQ_DUMP_LINE + 7},
     {"0", "16", "32"},
     {HQ_DUMP_LINE + 7, HQ_DUMP_LINE + 15, HQ_DUMP_LINE + 15},
     {"32", "16", "0"}},
};

class HexDumpLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(HexDumpLines, SplitIntoSixteenByteLinesInEitherOrder) {
  const LineCase& c = GetParam();
  // Each order gets its own sink, so neither list of posts can hide a mistake in the other.
  RecordingSink forward(lineArguments), reverse(lineArguments);
  EXPECT_EQ(hqDumpBufStackFwd(&forward, buffer().data(), c.length), HQ_OK);
  EXPECT_EQ(hqDumpBufStack(&reverse, buffer().data(), c.length), HQ_OK);
  EXPECT_EQ(forward.ids(), c.forwardIds);
  EXPECT_EQ(reverse.ids(), c.reverseIds);
  std::vector<std::string> forwardOffsets, reverseOffsets;
  for (auto& post : forward.posts) {
    forwardOffsets.push_back(offsetOf(post.text));
    EXPECT_EQ(post.severity, HQ_SEV_INFO);
  }
  for (auto& post : reverse.posts) reverseOffsets.push_back(offsetOf(post.text));
  EXPECT_EQ(forwardOffsets, c.forwardOffsets);
  EXPECT_EQ(reverseOffsets, c.reverseOffsets);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HexDumpLines, ::testing::ValuesIn(kLineCases));

// `hexdump -C` of the buffer: per line, its offset, its byte values and its character column.
std::vector<std::string> hexdumpLines(const std::vector<uint8_t>& bytes) {
  hq::testing::TempFile file(std::string(bytes.begin(), bytes.end()));
  std::string command = "hexdump -C " + file.path();
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> lines;
  char line[256];
  // If the command cannot be started the loop is skipped, and the empty result then fails the
  // comparison.
  while (pipe && fgets(line, sizeof line, pipe)) {
    std::string text(line);
    size_t bar = text.find('|');
    if (bar == std::string::npos) continue;  // the closing offset line
    // A line begins with 8 offset digits and two spaces, so the byte values start at column 10.
    // Reading by token skips the wider gap in the middle.
    std::istringstream hex(text.substr(10, bar - 10));
    std::ostringstream out;
    // The offset is read as hexadecimal and written in decimal, as lineArguments writes it:
    // "00000010" becomes 16.
    out << std::stoul(text.substr(0, 8), nullptr, 16) << ";";
    std::string token;
    for (int i = 0; hex >> token; ++i) out << (i ? "," : "") << std::stoul(token, nullptr, 16);
    // Searches for the closing bar from the right, since the character column can itself hold a
    // '|', as the buffer's line at offset 112 does.
    out << ";" << text.substr(bar + 1, text.rfind('|') - bar - 1);
    lines.push_back(out.str());
  }
  if (pipe) pclose(pipe);
  return lines;
}

// Every byte value from 0 to 255 and a partial last line: the byte and character columns must be
// those of `hexdump -C` (so 0x1F, 0x7F and 0x80 show as ".", 0x20 and 0x7E as themselves).
TEST(HexDumpColumns, MatchHexdumpCanonical) {
  RecordingSink sink(lineArguments);
  ASSERT_EQ(hqDumpBufStackFwd(&sink, buffer().data(), buffer().size()), HQ_OK);
  std::vector<std::string> ours;
  for (auto& post : sink.posts) {
    std::string text = narrow(post.text);
    // Drops the field of caller values, empty for this family, so that the rest starts with the
    // offset as in hexdumpLines.
    ours.push_back(text.substr(text.find(';') + 1));
  }
  EXPECT_EQ(ours, hexdumpLines(buffer()));
}

// The catalogue's line texts lay out the columns as `hexdump -C` does, after the address.
TEST(HexDumpColumns, CatalogueTextsMatchHexdumpCanonical) {
  RecordingLogger logger;
  ASSERT_EQ(hqDumpBufLog(&logger, buffer().data(), buffer().size()), HQ_OK);
  // 261 bytes make 16 full lines and one partial line.
  ASSERT_EQ(logger.records.size(), 17u);
  hq::testing::TempFile file(std::string(buffer().begin(), buffer().end()));
  FILE* pipe = popen(("hexdump -C " + file.path()).c_str(), "r");
  char line[256];
  // The log dump runs in address order, so one line read from the pipe belongs to each record.
  for (const auto& record : logger.records) {
    ASSERT_TRUE(fgets(line, sizeof line, pipe));
    // Skips the 8 offset digits, and pop_back removes the newline. The record loses its first 16
    // characters, the address, which differs from run to run.
    std::string expected(line + 8);
    expected.pop_back();
    EXPECT_EQ(narrow(record.text).substr(16), expected);
  }
  pclose(pipe);
}

TEST(HexDumpFamilies, CallerValuesStandAheadOfEveryLine) {
  struct Case {
    std::function<Status(RecordingSink*)> dump;
    uint32_t base;
    std::string values;
  };
  const uint8_t* data = buffer().data();
  // The value 1 << 40 does not fit in 32 bits, so the first case would fail if a caller value were
  // narrowed on its way.
  const Case cases[] = {
      {[&](RecordingSink* s) { return hqDumpBufPairStackFwd(s, 7, 1ull << 40, data, 17); }, HQ_DUMP_LINE_PAIR, "7,1099511627776"},
      {[&](RecordingSink* s) { return hqDumpBufTagAStackFwd(s, 5, data, 17); }, HQ_DUMP_LINE_TAGA, "5"},
      {[&](RecordingSink* s) { return hqDumpBufTagBStackFwd(s, 6, data, 17); }, HQ_DUMP_LINE_TAGB, "6"},
      {[&](RecordingSink* s) { return hqDumpBufPairStack(s, 7, 8, data, 17); }, HQ_DUMP_LINE_PAIR, "7,8"},
      {[&](RecordingSink* s) { return hqDumpBufTagAStack(s, 5, data, 17); }, HQ_DUMP_LINE_TAGA, "5"},
      {[&](RecordingSink* s) { return hqDumpBufTagBStack(s, 6, data, 17); }, HQ_DUMP_LINE_TAGB, "6"},
  };
  for (const Case& c : cases) {
    RecordingSink sink(lineArguments);
    ASSERT_EQ(c.dump(&sink), HQ_OK);
    // 17 bytes give a full and a partial line, so the values are checked on both kinds.
    ASSERT_EQ(sink.posts.size(), 2u);
    for (auto& post : sink.posts) {
      EXPECT_EQ(post.msgId & ~0xFu, c.base);
      std::string text = narrow(post.text);
      EXPECT_EQ(text.substr(0, text.find(';')), c.values);
    }
  }
}

TEST(HexDumpSinkFailure, ReverseStopsAfterTheFirstFailingFullLine) {
  RecordingSink sink(lineArguments);
  // 56 bytes: the partial line at 48 fails, then 32 succeeds, 16 fails and 0 is never posted.
  sink.answer = [](size_t n) { return n == 1 || n == 3 ? HQ_E_INVALID_ARG : HQ_OK; };
  EXPECT_EQ(hqDumpBufStack(&sink, buffer().data(), 56), HQ_E_INVALID_ARG);
  std::vector<std::string> offsets;
  for (auto& post : sink.posts) offsets.push_back(offsetOf(post.text));
  EXPECT_EQ(offsets, (std::vector<std::string>{"48", "32", "16"}));

  RecordingSink partialOnly(lineArguments);
  // Only the partial line at offset 32 fails. The two full lines after it succeed, and the status
  // of the last one replaces the failure.
  partialOnly.answer = [](size_t n) { return n == 1 ? HQ_E_INVALID_ARG : HQ_OK; };
  EXPECT_EQ(hqDumpBufStack(&partialOnly, buffer().data(), 40), HQ_OK);
  EXPECT_EQ(partialOnly.posts.size(), 3u);
}

TEST(HexDumpSinkFailure, ForwardReturnsAtTheFirstFailure) {
  RecordingSink sink(lineArguments);
  // The line at offset 16 fails, so the 8 bytes at offset 32 are never posted.
  sink.answer = [](size_t n) { return n == 2 ? HQ_E_TIMEOUT : HQ_OK; };
  EXPECT_EQ(hqDumpBufStackFwd(&sink, buffer().data(), 40), HQ_E_TIMEOUT);
  EXPECT_EQ(sink.posts.size(), 2u);
}

TEST(HexDumpLogger, LevelNineIsWrittenEvenWhenTheLoggerIsOff) {
  RecordingLogger logger(LOG_OFF, lineArguments);
  EXPECT_EQ(hqDumpBufTagALog(&logger, 3, buffer().data(), 20), HQ_OK);
  // 20 bytes make a line of 16 and a line of 4.
  ASSERT_EQ(logger.records.size(), 2u);
  for (auto& record : logger.records) {
    EXPECT_EQ(record.level, 9u);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.sourcePath, "hqcommon/src/hqdumpbuf");
  }
}

TEST(HexDumpLogger, GivenLevelPassesTheGateLineByLine) {
  RecordingLogger warn(LOG_WARN, lineArguments);
  // The call still succeeds: lines held back by the gate are not reported as failures.
  EXPECT_EQ(hqDumpBufLogLevel(&warn, LOG_TRACE, buffer().data(), 40), HQ_OK);
  EXPECT_TRUE(warn.records.empty());
  EXPECT_EQ(warn.formats, 0);  // a gated line is never formatted

  EXPECT_EQ(hqDumpBufPairLogLevel(&warn, LOG_ERROR, 1, 2, buffer().data(), 40), HQ_OK);
  ASSERT_EQ(warn.records.size(), 3u);
  EXPECT_EQ(warn.records[0].level, static_cast<uint32_t>(LOG_ERROR));
  EXPECT_EQ(warn.records[0].sourcePath, "hqcommon/src/hqdumpbuf");
}

}  // namespace
}  // namespace hq
