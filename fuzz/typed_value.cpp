// Typed values and option nodes against arbitrary value texts. The first byte picks the keyword
// (one per value kind, a dictionary among them); the rest is the value as UTF-16 units in a buffer
// of exactly its length. A parse must stay inside the text, and an option node must be freed
// whole, or never left behind when the parse fails.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_text.h"
#include "fuzz/fuzz_pool.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/keyword_table.h"
#include "runtime/options/typed_option.h"
#include "runtime/options/typed_option_set.h"

using hq::fuzzing::FuzzPool;
using hq::fuzzing::require;

namespace {

const hq::KeywordRow kWords[] = {
    {u"0", 1, 1, hq::HQ_TV_INTEGER, 1, nullptr, 0},
    {u"Safe", 4, 2, hq::HQ_TV_STRING, 1, nullptr, 0},
};

const hq::KeywordRow kRows[] = {
    {u"I", 1, 1, hq::HQ_TV_INTEGER, 1, nullptr, 0},    {u"L", 1, 2, hq::HQ_TV_LONG, 1, nullptr, 0},
    {u"S", 1, 3, hq::HQ_TV_SHORT, 1, nullptr, 0},      {u"F", 1, 4, hq::HQ_TV_FLOAT, 1, nullptr, 0},
    {u"D", 1, 5, hq::HQ_TV_DOUBLE, 1, nullptr, 0},     {u"R", 1, 6, hq::HQ_TV_RAW, 1, nullptr, 0},
    {u"T", 1, 7, hq::HQ_TV_STRING, 1, nullptr, 0},     {u"B", 1, 8, hq::HQ_TV_BOOLEAN, 1, nullptr, 0},
    {u"W", 1, 9, hq::HQ_TV_DICTIONARY, 1, kWords, 2},  {u"U", 1, 10, hq::HQ_TV_UUID, 1, nullptr, 0},
    {u"G", 1, 11, hq::HQ_TV_LOGLEVEL, 1, nullptr, 0},  {u"X", 1, 12, hq::HQ_TV_FLAG, 1, nullptr, 0},
};
constexpr int32_t kRowCount = 12;

// The kernel gives the "en_US" locale the numbers are parsed with.
hq::HostKernel* kernel() {
  static hq::KernelHandle handle = hq::createHostKernel(hq::KernelConfig{});
  return handle.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hqKernel = kernel();
  const hq::KeywordRow& row = kRows[data[0] % kRowCount];
  uint32_t exactCase = (data[0] / kRowCount) & 1;
  std::vector<char16_t> text = hq::fuzzing::utf16Units(data + 1, size - 1);

  hq::TypedValue value{};
  hq::hqTypedValueParse(nullptr, &row, exactCase, text.data(), text.size() * 2, &value);
  require(value.kind <= hq::HQ_TV_FLAG);

  FuzzPool pool;
  uint32_t hadValue = 0;
  hq::TypedOption* node = nullptr;
  hq::Status status = hq::hqTypedOptionParse(nullptr, &pool, kRows, kRowCount, row.name, 1, text.data(),
                                             text.size(), 0, &hadValue, &node, nullptr);
  if (status != hq::HQ_OK) {
    require(node == nullptr && pool.live() == 0);
    return 0;
  }
  require(node != nullptr && node->id == row.id);
  hq::hqTypedOptionFree(&pool, node);
  require(pool.live() == 0);
  return 0;
}
