// One Data value of a peer message, as another hatcher may send any text: the first byte picks the
// value kind, the rest is the message as UTF-16 units. A reading gives a value only on success,
// a string value stays inside its text, and every block it took goes back with the value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "balancer/algsupport/lb_data_xml.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "hq/hqexml.h"
#include "platform/extensions/hqexml/xml_tree.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"

using hq::fuzzing::FuzzPool;
using hq::fuzzing::require;

namespace {

// The XML extension's parse, without loading the module.
class TreeXml final : public hq::HqXml {
 public:
  hq::Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return hq::HQ_OK; }
  hq::Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return hq::HQ_OK; }
  void destroy() override {}
  hq::XmlDocument* parse(const char16_t* text, uint64_t bytes, hq::StatusSink*) override {
    hq::XmlDocument* document = nullptr;
    std::string why;
    return hq::xml::parseXmlTree(text, bytes, &document, &why) == hq::HQ_OK ? document : nullptr;
  }
};

// The processor record the reading uses (its pool and XML extension); its entries are never called.
class RecordProcessor final : public hq::LbProcessor {
 public:
  hq::Status getVersion(uint64_t*, uint64_t*, uint64_t*) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::Status getApiVersion(uint64_t*, uint64_t*, uint64_t*) override { return hq::HQ_E_NOT_SUPPORTED; }
  void destroy() override {}
  hq::Status lbProcessorStart(hq::StatusSink*, const hq::LbStartConfig*, uint32_t, hq::LogicalServerDef**) override {
    return hq::HQ_E_NOT_SUPPORTED;
  }
  void lbProcessorBeginStop(hq::StatusSink*) override {}
  hq::Status lbProcessorStop(hq::StatusSink*) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::Status lbProcessorAddCluster(hq::StatusSink*, hq::LogicalServerDef*) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::Status addLoadBalancer(hq::CallCtx*, const hq::RuxString*, hq::RuxInterface*) override {
    return hq::HQ_E_NOT_SUPPORTED;
  }
  hq::Status ping(hq::CallCtx*, const hq::RuxString*) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::Status serverChanged(hq::CallCtx*, const hq::RuxString*) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::Status htcStartServer(hq::CallCtx*, const hq::RuxString*, uint8_t*, hq::RuxUuid*) override {
    return hq::HQ_E_NOT_SUPPORTED;
  }
  hq::Status getResponseTime(hq::CallCtx*, const hq::RuxString*, double*) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::Status getRedirectInstance(hq::CallCtx*, const hq::RuxString*, hq::RuxArray*, hq::RuxString**, hq::RuxString**,
                                 int32_t*) override {
    return hq::HQ_E_NOT_SUPPORTED;
  }
  hq::Status getListenPort(hq::CallCtx*, const hq::RuxString*, int32_t*) override { return hq::HQ_E_NOT_SUPPORTED; }
  hq::Status getRedirectInstanceByResource(hq::CallCtx*, const hq::RuxString*, const hq::RuxString*, hq::RuxArray*,
                                           hq::RuxString**, hq::RuxString**, int32_t*) override {
    return hq::HQ_E_NOT_SUPPORTED;
  }
};

hq::HostKernel* kernel() {
  static hq::KernelHandle handle = hq::createHostKernel(hq::KernelConfig{});
  return handle.get();
}

constexpr uint32_t kKinds[] = {hq::HQ_TV_INTEGER, hq::HQ_TV_LONG,   hq::HQ_TV_SHORT, hq::HQ_TV_DOUBLE,
                               hq::HQ_TV_STRING,  hq::HQ_TV_BOOLEAN, hq::HQ_TV_FLOAT, hq::HQ_TV_UUID};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  hqKernel = kernel();
  const uint32_t kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  std::vector<char16_t> units = hq::fuzzing::utf16Units(data + 1, (size - 1) & ~size_t(1));
  std::vector<uint32_t> message((units.size() * 2 + 7) / 4 + 1);
  auto* text = reinterpret_cast<hq::RuxString*>(message.data());
  text->byteCount = uint32_t(units.size() * 2);
  if (!units.empty()) std::memcpy(text->text(), units.data(), units.size() * 2);

  FuzzPool pool;
  TreeXml xml;
  RecordProcessor record;
  hq::LbProcessor* processor = &record;
  processor->pool = &pool;
  processor->xml = &xml;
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
