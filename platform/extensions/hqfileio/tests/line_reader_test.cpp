/*
 * Runs FileStream and its LineReader on real temporary files and checks the lines, the closing
 * status and the refused names. One table covers line ends, byte order marks, chunk borders and
 * malformed UTF-8; a last test takes the two text conversions there and back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/extensions/hqfileio/file_stream.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::fileio {
namespace {

using hq::testing::TempFile;

using StreamPtr = std::unique_ptr<Stream, void (*)(Stream*)>;

// The deleter uses release(), and a failed open leaves the pointer null.
StreamPtr open(const std::u16string& path, Status* status) {
  StreamPtr stream(nullptr, [](Stream* s) { s->release(); });
  const char* reason = nullptr;
  *status = openFileStream(path, stream, &reason);
  return stream;
}

// Every line of the file, then the status that ended the reading.
std::vector<std::u16string> readAll(const std::string& bytes, Status* end) {
  TempFile file(bytes);
  Status status;
  StreamPtr stream = open(file.path16(), &status);
  EXPECT_EQ(status, 0u);
  std::vector<std::u16string> lines;
  // The loop below copies each line, because its text lies in a buffer that the next readLine
  // rewrites.
  CountedText line{};
  while ((*end = stream->readLine(&line, 1024)) == 0) lines.emplace_back(line.text, line.length);
  return lines;
}

// lines are those expected before reading stops with the status end.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::u16string> lines;
  Status end;
};

TEST(LineReader, SplitsLinesOfEveryShape) {
  const std::u16string longLine(5000, u'x');
  // 70,000 bytes exceed the 65,536 of one chunk, so this line needs at least two reads.
  const std::u16string chunkCrossing(70000, u'y');
  // Some byte strings are split in two because a hex escape takes in every hex digit that follows:
  // "\xbf" "b" must not become one escape.
  const std::vector<Case> cases = {
      {"lf", "a: 1\nb: 2\n", {u"a: 1", u"b: 2"}, HQ_E_NO_MORE},
      {"crlf", "a: 1\r\nb: 2\r\n", {u"a: 1", u"b: 2"}, HQ_E_NO_MORE},
      {"bom", "\xef\xbb\xbf" "dn: x\n", {u"dn: x"}, HQ_E_NO_MORE},
      {"bom only", "\xef\xbb\xbf", {}, HQ_E_NO_MORE},
      {"no final line end", "a\nlast", {u"a", u"last"}, HQ_E_NO_MORE},
      {"empty file", "", {}, HQ_E_NO_MORE},
      {"blank lines kept", "\n\r\n\n", {u"", u"", u""}, HQ_E_NO_MORE},
      {"cr inside a line stays", "a\rb\n", {u"a\rb"}, HQ_E_NO_MORE},
      {"non-ascii utf-8", "caf\xc3\xa9 \xf0\x9f\x98\x80\n", {u"caf\u00e9 \U0001F600"}, HQ_E_NO_MORE},
      {"5,000 units", std::string(5000, 'x').append("\n"), {longLine}, HQ_E_NO_MORE},
      {"line across reads", std::string(70000, 'y').append("\r\nz"), {chunkCrossing, u"z"}, HQ_E_NO_MORE},
      {"bom is only special first", "a\n\xef\xbb\xbf" "b\n", {u"a", u"\ufeffb"}, HQ_E_NO_MORE},
      {"bad utf-8 stops", "ok\nbad \xc3\x28\n", {u"ok"}, HQ_E_FILE_ENCODING},
      {"overlong form refused", "\xc0\xaf\n", {}, HQ_E_FILE_ENCODING},
      {"surrogate refused", "\xed\xa0\x80\n", {}, HQ_E_FILE_ENCODING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status end = 0;
    EXPECT_EQ(readAll(c.bytes, &end), c.lines);
    EXPECT_EQ(end, c.end);
  }
}

// The end must be a lasting state, not an answer given once.
TEST(LineReader, ReadingPastTheEndStaysAtTheEnd) {
  TempFile file("one\n");
  Status status;
  StreamPtr stream = open(file.path16(), &status);
  CountedText line{};
  ASSERT_EQ(stream->readLine(&line, 1024), 0u);
  EXPECT_EQ(stream->readLine(&line, 1024), HQ_E_NO_MORE);
  EXPECT_EQ(stream->readLine(&line, 1024), HQ_E_NO_MORE);
}

TEST(FileStreamOpen, RefusesMissingAndInvalidNames) {
  // A missing file, an empty name, an embedded NUL and an unpaired surrogate; the last three are
  // refused before the system is asked. The explicit length 3 keeps the NUL from ending the
  // string.
  const std::vector<std::u16string> paths = {
      u"/nonexistent/dir/hatcher.ldif", u"", std::u16string(u"a\0b", 3), u"bad\xd800surrogate"};
  for (const auto& path : paths) {
    Status status = 0;
    StreamPtr stream = open(path, &status);
    EXPECT_EQ(status, HQ_E_FILE_OPEN);
    EXPECT_FALSE(stream);
  }
}

TEST(Utf8Text, RoundTripsThroughUtf16) {
  // Holds characters of one, two, three and four UTF-8 bytes; the four-byte one is a surrogate
  // pair in UTF-16.
  const std::u16string text = u"h\u00e9llo \U0001F600 \u4e16";
  std::string bytes;
  ASSERT_TRUE(utf8FromUtf16(text, bytes));
  std::u16string back;
  ASSERT_TRUE(appendUtf16FromUtf8(bytes, back));
  EXPECT_EQ(back, text);
}

}  // namespace
}  // namespace hq::fileio
