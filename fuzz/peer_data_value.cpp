// One Data value of a peer message, as another hatcher may send any text: the first byte picks the
// value kind, the rest is the message as UTF-16 units. A reading gives a value only on success,
// a string value stays inside its text, and every block it took goes back with the value.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "balancer/algsupport/data/lb_data_xml.h"
#include "fuzz/fuzz_balancer.h"
#include "fuzz/fuzz_pool.h"
#include "runtime/frame/module_frame.h"

using hq::fuzzing::FuzzPool;
using hq::fuzzing::InputString;
using hq::fuzzing::require;
using hq::fuzzing::RecordProcessor;

namespace {

constexpr uint32_t kKinds[] = {hq::HQ_TV_INTEGER, hq::HQ_TV_LONG,   hq::HQ_TV_SHORT, hq::HQ_TV_DOUBLE,
                               hq::HQ_TV_STRING,  hq::HQ_TV_BOOLEAN, hq::HQ_TV_FLOAT, hq::HQ_TV_UUID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hqKernel = hq::fuzzing::kernel();
  const uint32_t kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  InputString input(data + 1, size - 1);
  hq::RuxString* text = input.get();

  FuzzPool pool;
  RecordProcessor record(&pool);
  hq::LbProcessor* processor = &record;
  hq::TypedValue* value = nullptr;
  hq::Status status = hq::lbalgParseDataXml(processor, text, u"Value", 5, kind, &value);
  require((status == hq::HQ_OK) || !value);
  if (value) {
    require(value->kind == kind);
    require(kind != hq::HQ_TV_STRING || (value->text && value->text[value->textLength] == u'\0'));
    hq::lbalgFreeDataValue(processor, value);
  }
  require(pool.live() == 0);
  return 0;
}
