// A resource as another hatcher may report it: any text as the Data of a SERVERDATA message to the
// affinity algorithm. A resource it keeps is at most the cap long, the element it words from it
// is read back as a resource that words the same element (no markup of the text survives as
// markup), and every block goes back with the instance.
#include <cstddef>
#include <cstdint>
#include <string>

#include "algorithms/pickaffine/affinity_algorithm.h"
#include "balancer/model/lb_opcodes.h"
#include "fuzz/fuzz_balancer.h"
#include "fuzz/fuzz_pool.h"
#include "runtime/frame/module_frame.h"

using hq::fuzzing::FuzzPool;
using hq::fuzzing::InputString;
using hq::fuzzing::require;
using hq::fuzzing::RecordProcessor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hqKernel = hq::fuzzing::kernel();
  InputString input(data, size);

  FuzzPool pool;
  RecordProcessor record(&pool);
  hq::CallCtx ctx{};
  require(record.contexts.bind(&ctx, 0, nullptr) == hq::HQ_OK);
  auto* algorithm = hq::lbPoolNew<hq::LbResourceAffinity>(&pool);
  algorithm->processor = &record;
  auto* instance = static_cast<hq::AffinityConnInst*>(algorithm->allocConnInst());

  const hq::Status status = algorithm->notify(nullptr, instance, hq::LB_OP_SERVERDATA, input.get());
  require(status == hq::HQ_OK || status == hq::LB_E_RESOURCE_TOO_LONG);
  const hq::LbText kept = instance->resource;
  require(kept.length <= hq::LB_RESOURCE_MAX_UNITS);
  hq::RuxString* element = nullptr;
  require(algorithm->formatInstanceData(&ctx, instance, &element) == hq::HQ_OK);
  require((element != nullptr) == (kept.text != nullptr));
  if (element) {
    // What the parent reads from that Data is the same resource: worded again, the same text.
    const std::u16string sent(element->text(), element->units());
    record.contexts.freeString(&ctx, 1, element);
    hq::RuxString* message = record.contexts.string(u"<Data>" + sent + u"</Data>");
    require(algorithm->notify(nullptr, instance, hq::LB_OP_SERVERDATA, message) == hq::HQ_OK);
    record.contexts.freeString(&ctx, 1, message);
    element = nullptr;
    require(algorithm->formatInstanceData(&ctx, instance, &element) == hq::HQ_OK && element);
    require(std::u16string_view(element->text(), element->units()) == sent);
    record.contexts.freeString(&ctx, 1, element);
  }
  algorithm->releaseConnInst(instance);
  pool.hqPoolFree(instance);
  pool.hqPoolFree(algorithm);
  require(record.contexts.strings == 0);
  require(pool.live() == 0);
  return 0;
}
