/*
 * Turns the access file's text into an AccessTable in two steps. readAccessText fetches the bytes,
 * and parseAccessTable cuts them into lines and hands each to acceptLine, which adds an
 * administrator or a grant. One bad line voids the whole table, so a half-read policy is never
 * left in the output.
 */
#include "platform/rux/access_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "hq/rux_data.h"
#include "platform/rux/text_utf8.h"

namespace hq::rux {

namespace {

std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Runs of blanks yield no empty words, so acceptLine may call front() on the first word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

uint32_t permissionNamed(std::string_view name) {
  if (name == "read-metadata") return RUX_PERM_READ_METADATA;
  if (name == "administer") return RUX_PERM_ADMINISTER;
  if (name == "write-metadata") return RUX_PERM_WRITE_METADATA;
  return 0;
}

// Blank lines and # comments pass, but even a comment must convert from UTF-8. "grant administer
// ann ref1" stores {RUX_PERM_ADMINISTER, "ann", "ref1"}; a missing or extra word fails the line.
bool acceptLine(std::string_view line, AccessTable* table) {
  std::u16string unused;
  if (!utf8ToUtf16(line, &unused)) return false;
  std::vector<std::string_view> words = splitWords(line);
  if (words.empty() || words[0].front() == '#') return true;
  if (words[0] == "admin" && words.size() == 2) {
    table->administrators.emplace(words[1]);
    return true;
  }
  if (words[0] != "grant" || words.size() != 4) return false;
  uint32_t permission = permissionNamed(words[1]);
  if (permission == 0) return false;
  table->grants.emplace(permission, std::string(words[2]), std::string(words[3]));
  return true;
}

}  // namespace

int readAccessText(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char chunk[8192];
  int error = 0;
  // Stops after the chunk that takes the text past the limit; the parse then refuses it by size.
  while (out->size() <= kAccessFileMaxBytes) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    out->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return error;
}

Status parseAccessTable(std::string_view text, AccessTable* out, uint32_t* badLine) {
  *out = AccessTable{};
  if (text.size() > kAccessFileMaxBytes) {
    *badLine = 0;
    return HQ_E_RUX_ACCESS_FILE_INVALID;
  }
  uint32_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final newline starts no further line: "admin ann\n" is one line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!acceptLine(line, out)) {
      *out = AccessTable{};
      *badLine = number;
      return HQ_E_RUX_ACCESS_FILE_INVALID;
    }
  }
  return HQ_OK;
}

}  // namespace hq::rux
