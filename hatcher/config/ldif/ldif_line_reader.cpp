#include "hatcher/config/ldif/ldif_line_reader.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "runtime/frame/log.h"
#include "runtime/unicode/case_map.h"

namespace hq {
namespace {

constexpr std::u16string_view kUserPassword = u"zelUserPassword";
constexpr std::u16string_view kOperatorPassword = u"zelOperatorPassword";

bool startsNoCase(const std::u16string& line, std::u16string_view prefix) {
  return line.size() >= prefix.size() &&
         hqStrEqualNoCase16(line.data(), prefix.size(), prefix.data(), prefix.size());
}

// A stream failure with the arguments its text asks for: the line for bytes that are not text,
// the system's reason for a read that failed.
void logReadFailure(Logger* logger, Status status, uint32_t line) {
  if (status == HQ_E_FILE_ENCODING)
    HQ_LOG_MSG(logger, LOG_ERROR, status, line);
  else if (status == HQ_E_FILE_READ)
    HQ_LOG_MSG(logger, LOG_ERROR, status, std::strerror(errno));
  else
    HQ_LOG_MSG(logger, LOG_ERROR, status);
}

}  // namespace

// A password line is one whose attribute name is a password attribute. Blanks before the colon
// count too: such a line is refused later as an unknown attribute, but its value is a password all
// the same and must not reach the log.
uint32_t ldifPasswordPrefixLength(const std::u16string& line) {
  for (std::u16string_view name : {kUserPassword, kOperatorPassword}) {
    if (!startsNoCase(line, name)) continue;
    size_t colon = line.find_first_not_of(u' ', name.size());
    if (colon != std::u16string::npos && line[colon] == u':') return static_cast<uint32_t>(colon + 1);
  }
  return 0;
}

Status LdifLineReader::readPhysical(std::u16string& line) {
  if (failure_) return failure_;
  if (atEnd_) return HQ_E_NO_MORE;
  CountedText text{};
  Status status = stream_->readLine(&text, 1024);
  if (status == HQ_E_NO_MORE) {
    atEnd_ = true;
    return status;
  }
  if (status) {
    // Kept: a failure met while reading ahead ends the reading at the next call, not silently.
    failure_ = status;
    logReadFailure(logger_, status, physicalLines_ + 1);
    return status;
  }
  ++physicalLines_;
  line.assign(text.text, text.length);
  size_t keep = line.find_last_not_of(u' ');
  line.resize(keep == std::u16string::npos ? 0 : keep + 1);
  return 0;
}

void LdifLineReader::listLine(const std::u16string& line, bool readAhead, bool continuesPassword) {
  if (!hqLogGate(logger_, LOG_TRACE)) return;
  const int number = static_cast<int>(lineCount_);
  if (continuesPassword) {
    HQ_LOG_TEXT(logger_, LOG_TRACE, "   %3.d:  ********", number);
    return;
  }
  if (uint32_t prefix = ldifPasswordPrefixLength(line)) {
    std::u16string shown = line.substr(0, prefix);
    if (line.find_first_not_of(u' ', prefix) == std::u16string::npos)
      HQ_LOG_TEXT(logger_, LOG_TRACE, "   %3.d: %s", number, shown.c_str());
    else
      HQ_LOG_TEXT(logger_, LOG_TRACE, "   %3.d: %s ********", number, shown.c_str());
    return;
  }
  const int length = static_cast<int>(line.size());
  if (readAhead)
    HQ_LOG_TEXT(logger_, LOG_TRACE, "   %3.d: %*.*s", number, length, length, line.data());
  else
    HQ_LOG_TEXT(logger_, LOG_TRACE, "   %3.d: %s", number, line.c_str());
}

Status LdifLineReader::next(std::u16string& line) {
  for (;;) {
    if (failure_) return failure_;
    if (pushed_) {
      line = std::move(*pushed_);
      pushed_.reset();
    } else if (Status status = readPhysical(line)) {
      return status;
    }
    ++lineCount_;
    lastLineNumber_ = lineCount_;
    listLine(line, false, false);
    if (line.empty() || line[0] != u'#') break;
  }
  // Read ahead for continuation lines; the first other line waits for the next call.
  const bool password = ldifPasswordPrefixLength(line) != 0;
  std::u16string ahead;
  while (readPhysical(ahead) == 0) {
    const bool comment = !ahead.empty() && ahead[0] == u'#';
    const bool continuation = !ahead.empty() && ahead[0] == u' ';
    if (!comment && !continuation) {
      pushed_ = std::move(ahead);
      break;
    }
    ++lineCount_;
    listLine(ahead, true, continuation && password);
    if (continuation) line.append(ahead, 1);
  }
  return 0;
}

bool LdifLineReader::contentRemains() {
  auto isContent = [](const std::u16string& line) { return !line.empty() && line[0] != u'#'; };
  if (pushed_ && isContent(*pushed_)) return true;
  std::u16string line;
  while (readPhysical(line) == 0)
    if (isContent(line)) return true;
  return false;
}

void LdifLineReader::discardPushedBack() {
  if (!pushed_) return;
  pushed_.reset();
  ++lineCount_;
}

}  // namespace hq
