// One source for both sample modules; HQ_SAMPLE_ENTRY names the entry (and so the module).
#include "runtime/frame/tests/modules/sample_module.h"

#include "runtime/frame/log.h"
#include "runtime/frame/module_frame.h"
#include "runtime/frame/extension_object.h"

// Two steps are needed because # does not expand its argument: the outer macro first turns
// HQ_SAMPLE_ENTRY into the entry's name, and the inner one then quotes that name.
#define HQ_SAMPLE_TEXT2(x) #x
#define HQ_SAMPLE_TEXT(x) HQ_SAMPLE_TEXT2(x)

namespace {

constexpr char kModuleName[] = HQ_SAMPLE_TEXT(HQ_SAMPLE_ENTRY);

class Sample final : public hq::ExtensionObject<Sample, hq::SampleModule> {
 public:
  hq::HostKernel* const* kernelCell() override { return &hqKernel; }
  hq::Status readVersionRecord(hq::VersionRecord* out) override { return hqvercn1(out); }
  void logRecord(uint32_t level, uint32_t n) override {
    // Looked up anew on each call through hqKernel, so a hand-over must come first; 6 is the
    // length of Sample.
    hq::Logger* logger = hqKernel->loggerService()->hqLoggerByName(u"Sample", 6);
    HQ_LOG_TEXT(logger, level, "sample %hs record %u", kModuleName, n);
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) hq::ExtModuleHeader* HQ_SAMPLE_ENTRY(
    hq::ExtContext*) {
  return new Sample();
}
