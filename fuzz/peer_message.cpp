// A peer message as another hatcher may send any text (the input as UTF-16 units): a reading
// gives a record only on success, its texts and UUID text are whole, the splitting of its ConnID
// stays inside it, and the record's destroy gives back every block and runtime string it took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "balancer/algsupport/lb_peer_messages.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "hq/hqexml.h"
#include "hq/rux.h"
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

// Contexts whose runtime strings are counted heap blocks: what the reading made and did not give
// back shows in `strings`.
class CountingContexts final : public hq::RuxSessionFactory, public hq::RuxCtxOps {
 public:
  hq::Status bind(hq::CallCtx* storage, uint64_t, hq::RuxFactoryCell*) override {
    *storage = hq::CallCtx{};
    storage->ctxOps = this;
    storage->flags = hq::HQ_CTX_SESSION_NOT_OWNED;
    return hq::HQ_OK;
  }
  void closeCtx(hq::CallCtx* ctx, hq::RuxCtxOps*) override { *ctx = hq::CallCtx{}; }
  hq::Status newString(hq::CallCtx*, uint32_t, uint32_t units, hq::RuxString** out) override {
    void* block = std::calloc(1, sizeof(hq::RuxString) + (size_t(units) + 1) * sizeof(char16_t));
    if (!block) return hq::HQ_E_NOMEM;
    *out = new (block) hq::RuxString{units * 2};
    ++strings;
    return hq::HQ_OK;
  }
  void freeString(hq::CallCtx*, uint32_t, hq::RuxString* string) override {
    if (!string) return;
    --strings;
    std::free(string);
  }
  void freeArray(hq::CallCtx*, uint32_t, uint32_t, uint32_t, uint32_t, hq::RuxArray*) override { std::abort(); }
  hq::Status newArray(hq::CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, hq::RuxArray**) override {
    std::abort();
  }
  hq::Status resizeArray(hq::CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, hq::RuxArray**) override {
    std::abort();
  }
  hq::Status queryInterfaceOut(hq::CompRef*, hq::CallCtx*, const hq::RuxUuid*, hq::RuxInterface**) override {
    std::abort();
  }

  int strings = 0;
};

// The processor record the reading uses (pool, XML extension, contexts); its entries are never
// called.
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
  hqKernel = kernel();
  std::vector<char16_t> units = hq::fuzzing::utf16Units(data, size & ~size_t(1));
  std::vector<uint32_t> message((units.size() * 2 + 7) / 4 + 1);
  auto* text = reinterpret_cast<hq::RuxString*>(message.data());
  text->byteCount = uint32_t(units.size() * 2);
  if (!units.empty()) std::memcpy(text->text(), units.data(), units.size() * 2);

  FuzzPool pool;
  TreeXml xml;
  CountingContexts contexts;
  RecordProcessor record;
  hq::LbProcessor* processor = &record;
  processor->pool = &pool;
  processor->xml = &xml;
  processor->sessionFactory = &contexts;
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
