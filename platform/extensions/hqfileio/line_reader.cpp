/*
 * Cuts a file into lines from one buffer, pending_, that is filled in chunks of 64 KiB. next()
 * looks for a line feed and calls fill() until one turns up or the file ends, then converts the
 * bytes in between to UTF-16.
 */
#include "platform/extensions/hqfileio/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "platform/extensions/hqfileio/utf8_text.h"

namespace hq::fileio {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr std::string_view kBom = "\xef\xbb\xbf";

}  // namespace

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

bool LineReader::fill() {
  if (atEnd_) return false;
  // Drop what was handed out once per chunk, not once per line: lines stay cheap however many.
  pending_.erase(0, start_);
  scanFrom_ -= start_;
  start_ = 0;
  size_t old = pending_.size();
  pending_.resize(old + kChunk);
  ssize_t got;
  do {
    got = read(fd_, pending_.data() + old, kChunk);
  } while (got < 0 && errno == EINTR);
  pending_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
  if (!bomChecked_ && (pending_.size() >= kBom.size() || got <= 0)) {
    bomChecked_ = true;
    if (pending_.starts_with(kBom)) pending_.erase(0, kBom.size());
  }
  if (got > 0) return true;
  atEnd_ = true;
  // Kept in the member, so later calls report the failure too.
  if (got < 0) status_ = HQ_E_FILE_READ;
  return false;
}

Status LineReader::next(std::u16string& line) {
  line.clear();
  size_t end;
  while ((end = pending_.find('\n', scanFrom_)) == std::string::npos) {
    scanFrom_ = pending_.size();
    if (!fill()) break;
  }
  // A read failure wins over an unfinished line, which might otherwise pass for the last one.
  if (status_) return status_;
  if (end == std::string::npos) {
    if (start_ == pending_.size()) return HQ_E_NO_MORE;
    end = pending_.size();  // the last line has no line end
  }
  size_t length = end - start_;
  // Drops one carriage return right before the end; one inside the line stays.
  if (length > 0 && pending_[end - 1] == '\r') --length;
  ++lineNumber_;
  bool text = appendUtf16FromUtf8(std::string_view(pending_).substr(start_, length), line);
  // Moves on even when the conversion failed, so another call would continue with the following
  // line.
  start_ = end < pending_.size() ? end + 1 : end;
  scanFrom_ = start_;
  return text ? Status{0} : Status{HQ_E_FILE_ENCODING};
}

}  // namespace hq::fileio
