/*
 * Cuts a buffer into lines of at most 16 bytes and turns each line into one message whose id tells
 * how many bytes it holds. Each public routine picks an output (SinkPost or LoggerWrite), a family
 * base with its caller values, and a walking order. LineWriter joins output and family;
 * dumpForward or dumpReverse calls its line() piece by piece and decides what a failed status does
 * to the rest. Nothing is kept between calls and the buffer is only read.
 */
#include "runtime/hexdump/hex_dump.h"

#include <tuple>
#include <utility>

#include "runtime/frame/log.h"
#include "runtime/frame/shims.h"

namespace hq {
namespace {

// The family bases stand 0x10 apart and a line's id is base + n - 1, so 16 byte counts exactly
// fill one family. A larger value would run into the ids of the next family.
constexpr uint64_t kLineBytes = 16;
constexpr char kSourcePath[] = "hqcommon/src/hqdumpbuf";

// The variable part of a line: n byte values, then n display characters. Every line passes all
// 2 * 16 cells; a message for n bytes reads only the first 2 * n of them.
struct LineCells {
  static constexpr size_t kCount = 2 * kLineBytes;
  // Zeroed because the constructor sets only 2 * n cells while all 32 are passed on by value.
  int cell[kCount] = {};

  LineCells(const uint8_t* line, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      cell[i] = line[i];
      // The display part starts right at n, not at 16. With n = 5 and byte 0x41 at i = 2, cell[2]
      // is 65 and cell[7] is 'A'; with byte 0x1F, cell[7] is '.'.
      cell[n + i] = line[i] >= 32 && line[i] <= 126 ? line[i] : '.';
    }
  }
};

struct SinkPost {
  StatusSink* sink;
  template <typename... Args>
  Status operator()(uint32_t msgId, Args... args) const {
    // The status of the post goes back unchanged, which is what lets the dump loops stop on a
    // failing sink.
    return hqSinkPostMsg(sink, HQ_SEV_INFO, msgId, args...);
  }
};

// Gated: the logging gate is asked for every line. Ungated: written at the given level whatever
// the logger's level is.
struct LoggerWrite {
  Logger* logger;
  uint32_t level;
  bool gated;
  template <typename... Args>
  Status operator()(uint32_t msgId, Args... args) const {
    // A missing logger or a closed gate counts as success, so the loop goes on to the next line.
    // The gate is asked before formatting, so a suppressed line is never formatted.
    if (!logger || (gated && !hqLogGate(logger, level))) return HQ_OK;
    const char16_t* text = hqLogFormatMsg(logger, msgId, args...);
    // A null text drops just this line. As each path returns HQ_OK, a dump to a logger runs
    // through to its last line.
    if (text) hqLogWriteText(logger, level, 0, __LINE__, kSourcePath, nullptr, text);
    return HQ_OK;
  }
};

// Emits the lines of one buffer for one family (its base and caller values) through one output.
template <typename Output, typename... Values>
class LineWriter {
 public:
  // The caller values are copied into the tuple, but the buffer is kept as a pointer and must
  // outlive the writer.
  LineWriter(Output output, uint32_t base, const void* buffer, Values... values)
      : output_(output), base_(base), bytes_(static_cast<const uint8_t*>(buffer)), values_(values...) {}

  // n must be 1 to 16: 0 would give an id below the family, and more than 16 would write past the
  // cells. For n = 8 in the pair family the id is 0x807fc210 + 7 = 0x807fc217.
  Status line(uint64_t offset, uint64_t n) const {
    const uint8_t* at = bytes_ + offset;
    LineCells cells(at, n);
    return emit(static_cast<uint32_t>(base_ + n - 1), at, cells, std::make_index_sequence<LineCells::kCount>());
  }

 private:
  template <size_t... I>
  Status emit(uint32_t msgId, const uint8_t* at, const LineCells& cells, std::index_sequence<I...>) const {
    // Unpacks the tuple ahead of the address and the cells. This order is the one the catalogue
    // texts read, so changing it here changes what each column shows.
    return std::apply(
        [&](auto... values) { return output_(msgId, values..., static_cast<const void*>(at), cells.cell[I]...); },
        values_);
  }

  Output output_;
  uint32_t base_;
  const uint8_t* bytes_;
  std::tuple<Values...> values_;
};

// The partial line first, then the full lines from the last to the first.
template <typename Writer>
Status dumpReverse(const Writer& writer, uint64_t length) {
  // For 40 bytes, full is 2: the 8 bytes at offset 32 go first, then the lines at 16 and 0. An
  // empty buffer emits nothing and gives HQ_OK.
  uint64_t full = length / kLineBytes;
  Status status = HQ_OK;
  // This status is not tested here. It is the result only when there is no full line; otherwise
  // the loop overwrites it.
  if (length % kLineBytes) status = writer.line(full * kLineBytes, length % kLineBytes);
  // Tests i before decrementing it, so the unsigned counter reaches 0 without the loop running on
  // from a wrapped value.
  for (uint64_t i = full; i-- > 0;) {
    status = writer.line(i * kLineBytes, kLineBytes);
    if (status != HQ_OK) break;
  }
  return status;
}

// Address order, returning at the first failure.
template <typename Writer>
Status dumpForward(const Writer& writer, uint64_t length) {
  uint64_t full = length / kLineBytes;
  for (uint64_t i = 0; i < full; ++i) {
    Status status = writer.line(i * kLineBytes, kLineBytes);
    if (status != HQ_OK) return status;
  }
  // The partial line is last here, so its status is the result of the dump.
  return length % kLineBytes ? writer.line(full * kLineBytes, length % kLineBytes) : HQ_OK;
}

// Deduces the output and value types, so that the routines below need not spell out template
// arguments.
template <typename Output, typename... Values>
LineWriter<Output, Values...> writer(Output output, uint32_t base, const void* buffer, Values... values) {
  return LineWriter<Output, Values...>(output, base, buffer, values...);
}

LoggerWrite atLevel9(Logger* logger) { return {logger, HQ_DUMP_LOG_LEVEL, false}; }
LoggerWrite atGivenLevel(Logger* logger, int32_t level) {
  return {logger, static_cast<uint32_t>(level), true};
}

}  // namespace

Status hqDumpBufStack(StatusSink* sink, const void* buffer, uint64_t length) {
  return dumpReverse(writer(SinkPost{sink}, HQ_DUMP_LINE, buffer), length);
}
// a and b are deduced as uint64_t and reach the output at that width, ahead of the line's address.
Status hqDumpBufPairStack(StatusSink* sink, uint64_t a, uint64_t b, const void* buffer, uint64_t length) {
  return dumpReverse(writer(SinkPost{sink}, HQ_DUMP_LINE_PAIR, buffer, a, b), length);
}
Status hqDumpBufTagAStack(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length) {
  return dumpReverse(writer(SinkPost{sink}, HQ_DUMP_LINE_TAGA, buffer, a), length);
}
Status hqDumpBufTagBStack(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length) {
  return dumpReverse(writer(SinkPost{sink}, HQ_DUMP_LINE_TAGB, buffer, a), length);
}

Status hqDumpBufLog(Logger* logger, const void* buffer, uint64_t length) {
  return dumpForward(writer(atLevel9(logger), HQ_DUMP_LINE, buffer), length);
}
Status hqDumpBufPairLog(Logger* logger, uint64_t a, uint64_t b, const void* buffer, uint64_t length) {
  return dumpForward(writer(atLevel9(logger), HQ_DUMP_LINE_PAIR, buffer, a, b), length);
}
Status hqDumpBufTagALog(Logger* logger, uint64_t a, const void* buffer, uint64_t length) {
  return dumpForward(writer(atLevel9(logger), HQ_DUMP_LINE_TAGA, buffer, a), length);
}
Status hqDumpBufTagBLog(Logger* logger, uint64_t a, const void* buffer, uint64_t length) {
  return dumpForward(writer(atLevel9(logger), HQ_DUMP_LINE_TAGB, buffer, a), length);
}

Status hqDumpBufLogLevel(Logger* logger, int32_t level, const void* buffer, uint64_t length) {
  return dumpForward(writer(atGivenLevel(logger, level), HQ_DUMP_LINE, buffer), length);
}
Status hqDumpBufPairLogLevel(Logger* logger, int32_t level, uint64_t a, uint64_t b, const void* buffer,
                             uint64_t length) {
  return dumpForward(writer(atGivenLevel(logger, level), HQ_DUMP_LINE_PAIR, buffer, a, b), length);
}
Status hqDumpBufTagALogLevel(Logger* logger, int32_t level, uint64_t a, const void* buffer, uint64_t length) {
  return dumpForward(writer(atGivenLevel(logger, level), HQ_DUMP_LINE_TAGA, buffer, a), length);
}
Status hqDumpBufTagBLogLevel(Logger* logger, int32_t level, uint64_t a, const void* buffer, uint64_t length) {
  return dumpForward(writer(atGivenLevel(logger, level), HQ_DUMP_LINE_TAGB, buffer, a), length);
}

Status hqDumpBufStackFwd(StatusSink* sink, const void* buffer, uint64_t length) {
  return dumpForward(writer(SinkPost{sink}, HQ_DUMP_LINE, buffer), length);
}
Status hqDumpBufPairStackFwd(StatusSink* sink, uint64_t a, uint64_t b, const void* buffer, uint64_t length) {
  return dumpForward(writer(SinkPost{sink}, HQ_DUMP_LINE_PAIR, buffer, a, b), length);
}
Status hqDumpBufTagAStackFwd(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length) {
  return dumpForward(writer(SinkPost{sink}, HQ_DUMP_LINE_TAGA, buffer, a), length);
}
Status hqDumpBufTagBStackFwd(StatusSink* sink, uint64_t a, const void* buffer, uint64_t length) {
  return dumpForward(writer(SinkPost{sink}, HQ_DUMP_LINE_TAGB, buffer, a), length);
}

}  // namespace hq
