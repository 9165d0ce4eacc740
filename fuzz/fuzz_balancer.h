// What the balancer's fuzz targets share: the module's kernel, the input as a runtime string, the
// XML extension's parse without its module, call contexts whose runtime strings are counted heap
// blocks, and a processor record whose entries are never called (the targets use its pool, XML
// extension and contexts).
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "balancer/testsupport/lb_refusing_processor.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_text.h"
#include "hq/hqexml.h"
#include "hq/rux.h"
#include "platform/extensions/hqexml/xml_tree.h"
#include "platform/kernel/kernel_factory.h"

namespace hq::fuzzing {

// The kernel the balancer's code finds as hqKernel, made once for every input.
inline hq::HostKernel* kernel() {
  static hq::KernelHandle handle = hq::createHostKernel(hq::KernelConfig{});
  return handle.get();
}

// Fuzz bytes as a runtime string of their whole UTF-16 units, owned here (not by a context).
class InputString {
 public:
  InputString(const uint8_t* data, size_t size) {
    std::vector<char16_t> units = utf16Units(data, size & ~size_t(1));
    storage_.resize((units.size() * 2 + 7) / 4 + 1);
    get()->byteCount = uint32_t(units.size() * 2);
    if (!units.empty()) std::memcpy(get()->text(), units.data(), units.size() * 2);
  }
  hq::RuxString* get() { return reinterpret_cast<hq::RuxString*>(storage_.data()); }

 private:
  std::vector<uint32_t> storage_;
};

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

// Contexts whose runtime strings are counted heap blocks: what a target made and did not give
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
  void freeArray(hq::CallCtx*, uint32_t, uint32_t, uint32_t, uint32_t, hq::RuxArray*) override {
    std::abort();
  }
  hq::Status newArray(hq::CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, hq::RuxArray**) override {
    std::abort();
  }
  hq::Status resizeArray(hq::CallCtx*, uint32_t, uint32_t, uint32_t, uint64_t, hq::RuxArray**) override {
    std::abort();
  }
  hq::Status queryInterfaceOut(hq::CompRef*, hq::CallCtx*, const hq::RuxUuid*, hq::RuxInterface**) override {
    std::abort();
  }

  hq::RuxString* string(std::u16string_view text) {
    hq::RuxString* made = nullptr;
    require(newString(nullptr, 1, uint32_t(text.size()), &made) == hq::HQ_OK);
    std::memcpy(made->text(), text.data(), text.size() * sizeof(char16_t));
    return made;
  }

  int strings = 0;
};

class RecordProcessor final : public hq::testing::LbRefusingProcessor {
 public:
  // Its model records come from `records`; it reads XML with `tree` and makes strings in `contexts`.
  explicit RecordProcessor(hq::MemPool* records) {
    pool = records;
    xml = &tree;
    sessionFactory = &contexts;
  }
  TreeXml tree;
  CountingContexts contexts;
};

}  // namespace hq::fuzzing
