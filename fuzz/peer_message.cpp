// A peer message as another hatcher may send any text (the input as UTF-16 units): a reading
// gives a record only on success, its texts and UUID text are whole, the splitting of its ConnID
// stays inside it, and the record's destroy gives back every block and runtime string it took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "balancer/algsupport/peers/lb_peer_messages.h"
#include "fuzz/fuzz_balancer.h"
#include "fuzz/fuzz_pool.h"
#include "hq/rux.h"
#include "runtime/frame/module_frame.h"

using hq::fuzzing::FuzzPool;
using hq::fuzzing::InputString;
using hq::fuzzing::require;
using hq::fuzzing::RecordProcessor;
using hq::fuzzing::CountingContexts;

namespace {

// Reads every unit of a runtime string, so that a text shorter than it claims shows.
void touch(const hq::RuxString* text) {
  if (!text) return;
  volatile char16_t sum = 0;
  for (uint32_t i = 0; i < text->units(); ++i) sum = sum + text->text()[i];
}

// The parts of the ConnID lie inside it.
void splitConnId(hq::CallCtx* ctx, const hq::RuxString* connId) {
  if (!connId) return;
  const std::u16string_view whole(connId->text(), connId->units());
  hq::RuxString *first = nullptr, *second = nullptr, *third = nullptr;
  const hq::Status status = hq::lbalgSplitInstanceKey(ctx, connId, &first, &second, &third);
  require(status == hq::HQ_OK);
  size_t total = 0;
  for (hq::RuxString* part : {first, second, third}) {
    if (!part) continue;
    touch(part);
    require(part->units() > 0);
    require(whole.find(std::u16string_view(part->text(), part->units())) != std::u16string_view::npos);
    total += part->units();
    ctx->ctxOps->freeString(ctx, 1, part);
  }
  require(total <= whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = hq::fuzzing::kernel();
  InputString input(data, size);
  hq::RuxString* text = input.get();

  FuzzPool pool;
  RecordProcessor record(&pool);
  hq::LbProcessor* processor = &record;
  CountingContexts& contexts = record.contexts;
  hq::PeerMessage* parsed = nullptr;
  const hq::Status status = hq::lbalgParsePeerMessage(processor, text, &parsed);
  require((status == hq::HQ_OK) == (parsed != nullptr));
  if (parsed) {
    for (const hq::RuxString* field : {parsed->peerId, parsed->clusterId, parsed->serverId, parsed->connId})
      touch(field);
    require(parsed->dataKind <= hq::LB_DATA_NUMBER);
    require((parsed->dataKind == hq::LB_DATA_INSTANCE) == (parsed->instance != nullptr));
    if (parsed->uuidText) {
      volatile char16_t last = parsed->uuidText[35];
      (void)last;
    }
    hq::CallCtx ctx;
    contexts.bind(&ctx, sizeof ctx, nullptr);
    splitConnId(&ctx, parsed->connId);
    hq::lbalgPeerMessageDestroy(parsed);
  }
  require(pool.live() == 0);
  require(contexts.strings == 0);
  return 0;
}
