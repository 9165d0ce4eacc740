/*
 * Turns the cells of a fired event into COM values and passes them to the advised sinks. A handler
 * drops unknown method numbers first, then takes a snapshot of the sinks, and converts the cells
 * only if the snapshot holds one. The values are made once and shared by all the sink calls. Each
 * value sits in an owner object declared after the snapshot, so on the way out, early returns
 * included, the values go first and the sink references last.
 */
#include "hatcher/class/com/com_events.h"

#include <vector>

#include "hq/com/com_safearray.h"
#include "hq/com/com_strings.h"
#include "shtc_com_interfaces.h"

namespace hq {
namespace {

constexpr uint32_t kServerEnd = 3;
constexpr uint32_t kServerFailed = 4;
constexpr uint32_t kServerStart = 5;
constexpr uint32_t kEventLogged = 3;

// The point's advised sinks as they were when taken, each with a reference of ours.
class SinkSnapshot {
 public:
  explicit SinkSnapshot(ComConnPoint* point) {
    uint32_t capacity = 8;
    for (;;) {
      sinks_.assign(capacity, nullptr);
      // The result counts the sinks advised, not those written, so it can exceed the room given;
      // that is how a too small array shows itself.
      uint32_t advised = point->snapshotSinks(sinks_.data(), capacity);
      if (advised <= capacity) {
        // Cuts off the unused null slots, since each() and the destructor call through every
        // entry: 3 sinks in 8 slots leave 3.
        sinks_.resize(advised);
        return;
      }
      // Advised meanwhile past the room given: take them all again.
      for (com::IUnknown* sink : sinks_) sink->Release();
      // With 10 sinks and room for 8, the eight references taken are given back and the next turn
      // asks with room for 10. The loop goes on for as long as more sinks are advised in between.
      capacity = advised;
    }
  }
  ~SinkSnapshot() {
    for (com::IUnknown* sink : sinks_) sink->Release();
  }
  SinkSnapshot(const SinkSnapshot&) = delete;
  SinkSnapshot& operator=(const SinkSnapshot&) = delete;

  bool empty() const { return sinks_.empty(); }
  // Every sink as the row's sink interface (Advise took it so).
  template <class Sink, class Call>
  void each(Call call) const {
    for (com::IUnknown* sink : sinks_) call(static_cast<Sink*>(sink));
  }

 private:
  std::vector<com::IUnknown*> sinks_;
};

// A text of an event as the sinks receive it: taken as it is or converted (then freed here).
class EventText {
 public:
  EventText() = default;
  ~EventText() {
    if (owned_) com::SysFreeString(text_);
  }
  EventText(const EventText&) = delete;
  EventText& operator=(const EventText&) = delete;

  // Returns false when the cell is not a string or the conversion fails. A null runtime string
  // taken as it is counts as success, and the sinks then get a null text.
  bool fill(ComConnPoint* point, CallCtx* ctx, uint32_t kind, const ArgCell& cell) {
    if (cell.kind != RUX_ARG_STRING) return false;
    const RuxSessionState* state = ctx->session ? ctx->session->sessionState() : nullptr;
    if (kind == 1 && state && state->nativeStrings) {
      // Borrowed from the cell: owned_ stays false, so the destructor leaves the runtime's string
      // alone.
      text_ = cell.value.string ? cell.value.string->text() : nullptr;
      return true;
    }
    // Set before the conversion, so whatever the engine stores in text_ is freed even if it
    // reports a failure.
    owned_ = true;
    return point->binding()->engine->comTextToBstr(ctx, kind, &cell.value, &text_, 0, 0) == HQ_OK;
  }
  bool fillUuid(ComConnPoint* point, CallCtx* ctx, const ArgCell& cell) {
    if (cell.kind != RUX_ARG_UUID) return false;
    owned_ = true;
    return point->binding()->engine->comUuidToBstr(ctx, &cell.value.uuid, &text_) == HQ_OK;
  }
  com::BSTR get() const { return text_; }

 private:
  com::BSTR text_ = nullptr;
  bool owned_ = false;
};

// The message lines of EventLogged, destroyed after the sinks.
class EventLines {
 public:
  EventLines() = default;
  ~EventLines() { com::SafeArrayDestroy(lines_); }
  EventLines(const EventLines&) = delete;
  EventLines& operator=(const EventLines&) = delete;

  bool fill(ComConnPoint* point, CallCtx* ctx, uint32_t kind, const ArgCell& cell) {
    if (cell.kind != RUX_ARG_ARRAY) return false;
    ComArrayType type{kind, 12, RUX_ARRAY_STRING};
    return point->binding()->engine->comArrayToSafeArray(ctx, kind, &type, &cell.value, &lines_,
                                                         0, 1) == HQ_OK;
  }
  com::SAFEARRAY* get() const { return lines_; }

 private:
  com::SAFEARRAY* lines_ = nullptr;
};

}  // namespace

com::ULONG shtcCpHandlerAddRef(ComConnPoint* point) { return point->AddRef(); }
com::ULONG shtcCpHandlerRelease(ComConnPoint* point) { return point->Release(); }

void shtcCpHandlerHatcherEvents(ComConnPoint* point, CallCtx* ctx, uint32_t method, uint32_t kind,
                                const ArgCell* cells, uint32_t count) {
  using Sink = ComHatcherEvents_1_0;
  // Past this check, a method that is not kServerFailed is kServerEnd or kServerStart, which both
  // carry the server's UUID in cell 0.
  if (method != kServerEnd && method != kServerFailed && method != kServerStart) return;
  SinkSnapshot sinks(point);
  if (sinks.empty()) return;
  if (method == kServerFailed) {
    EventText logical, component;
    // The count is tested before the cells are touched, so a short event ends here without reading
    // past them.
    if (count < 2 || !logical.fill(point, ctx, kind, cells[0]) ||
        !component.fill(point, ctx, kind, cells[1]))
      return;
    sinks.each<Sink>([&](Sink* sink) { sink->ServerFailed(logical.get(), component.get()); });
    return;
  }
  EventText server;
  if (count < 1 || !server.fillUuid(point, ctx, cells[0])) return;
  if (method == kServerEnd) sinks.each<Sink>([&](Sink* sink) { sink->ServerEnd(server.get()); });
  else sinks.each<Sink>([&](Sink* sink) { sink->ServerStart(server.get()); });
}

void shtcCpHandlerLogEvents(ComConnPoint* point, CallCtx* ctx, uint32_t method, uint32_t kind,
                            const ArgCell* cells, uint32_t count) {
  using Sink = ComLogEvents_1_0;
  if (method != kEventLogged) return;
  SinkSnapshot sinks(point);
  if (sinks.empty()) return;
  EventText name, level;
  EventLines message;
  if (count < 3 || !name.fill(point, ctx, kind, cells[0]) || !level.fill(point, ctx, kind, cells[1]) ||
      !message.fill(point, ctx, kind, cells[2]))
    return;
  // All three values must have been converted by now; a sink gets the complete event or no call.
  sinks.each<Sink>(
      [&](Sink* sink) { sink->EventLogged(name.get(), level.get(), message.get()); });
}

const ComCpHandlers kShtcHatcherEventsHandlers{shtcCpHandlerAddRef, shtcCpHandlerRelease,
                                               shtcCpHandlerHatcherEvents};
const ComCpHandlers kShtcLogEventsHandlers{shtcCpHandlerAddRef, shtcCpHandlerRelease,
                                           shtcCpHandlerLogEvents};

}  // namespace hq
