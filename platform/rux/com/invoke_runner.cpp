/*
 * Runs one COM method call from binding a context to answering an HRESULT. A failure at any step
 * after the binding ends in the same place, where the outputs are emptied and the status and its
 * text become the caller's error. The cells are declared after the context, so they are destroyed
 * first and free their values while it is still bound.
 */
#include "platform/rux/com/invoke_runner.h"

#include <cstring>

#include "platform/rux/com/invoke_cells.h"
#include "runtime/rux/session_bind.h"
#include "platform/rux/rux_runtime.h"

namespace hq::rux {

namespace {

// What an invoke stub answers when the method raised the exception its context holds.
constexpr Status kExceptionRaised = 0xffffffffu;

std::u16string_view errorTextOf(const CallCtx* ctx) {
  return ctx->exceptionText ? std::u16string_view(reinterpret_cast<const char16_t*>(
                                  ctx->exceptionText))
                            : std::u16string_view();
}

}  // namespace

void ComInvokeRunner::runCall(void* raw, uint32_t* result) {
  auto* request = static_cast<ComCallRequest*>(raw);
  RuxFactoryCell cell{&contexts_, nullptr};
  BoundCallCtx bound(&cell);
  if (bound.status() != HQ_OK) {
    *result = static_cast<uint32_t>(com::E_FAIL);
    return;
  }
  CallCtx* ctx = bound.get();
  ComCallCells cells(ctx, contexts_);
  std::u16string why;
  Status status = cells.take(*request->method, *request->record, &why);
  if (status == HQ_OK) {
    // The stub gets a copy of the record that points at the runtime cells, so the caller's record
    // keeps its COM cells; only the raw result is copied back.
    CallRecord record = *request->record;
    record.cells = cells.cells();
    record.result = HQ_OK;
    ctx->methodDescriptor = request->descriptor;
    ctx->classMetadata = request->method;
    request->compRef->classObject->invoke(request->slot, &record, ctx);
    request->record->result = record.result;
    status = record.result;
    if (status == HQ_OK) status = cells.answer(&why);
    else why = errorTextOf(ctx);
  }
  if (status == kExceptionRaised) {
    // A declared exception: its code is the HRESULT, its text the error information's.
    std::memcpy(&status, ctx->exceptionRecord + 16, sizeof status);
    why = errorTextOf(ctx);
  }
  // This also covers inputs that take() refused before the stub ran.
  if (status != HQ_OK) cells.clearOutputs();
  std::u16string_view text = why;
  *result = static_cast<uint32_t>(
      engine_.comStatusToHresult(ctx, 0, 0, 1, status, 0, text.empty() ? nullptr : &text));
}

ExecRunner* comCallRunner(RuxEngine* engine) {
  static ComInvokeRunner runner(*engine, runtime().sessionFactory);
  return &runner;
}

}  // namespace hq::rux
