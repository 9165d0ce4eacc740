// The metaserver's answer to GetMetadataObjects, in process: the texts converted as the server
// converts them at the wire, the query run by its engine over a repository read once. It keeps
// the latest answer text (for a tool timed on the same answer) and the CPU time it spent
// answering since `seconds` was last set to 0.
#pragma once

#include <time.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "hq/rux_metadata.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/rux/runtime_lock_ops.h"
#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/repository/meta_repository.h"

namespace hq::bench {

class InProcessMetadata final : public RuxMetadataInterface {
 public:
  explicit InProcessMetadata(const meta::Repository& repository) : repository_(repository) {}

  Status addRef(CallCtx*, uint32_t* count) override {
    if (count) *count = 1;
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t) override { return HQ_OK; }
  Status getMetadataObjects(CallCtx* ctx, const RuxString* repository, const RuxString* type, RuxString** answer,
                            const RuxString*, uint32_t, const RuxString* options, int32_t* returnCode) override {
    const double start = cpuSeconds();
    *answer = nullptr;
    meta::QueryAnswer found{1, {}, "no such repository"};
    if (utf8(repository) == repository_.name) found = meta::runQuery(repository_, utf8(type), utf8(options));
    *returnCode = found.errorCount;
    Status status = HQ_OK;
    if (found.errorCount == 0) {
      latest = found.xml;
      std::u16string text;
      fileio::appendUtf16FromUtf8(found.xml, text);
      status = hqRuxNewString(ctx, static_cast<uint32_t>(text.size()), answer);
      if (status == HQ_OK) std::copy(text.begin(), text.end(), (*answer)->text());
    }
    seconds += cpuSeconds() - start;
    return status;
  }

  std::string latest;   // the last answer, UTF-8
  double seconds = 0;   // CPU time spent answering

 private:
  static double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
  }
  static std::string utf8(const RuxString* text) {
    std::string out;
    if (text) fileio::utf8FromUtf16(std::u16string_view(text->text(), text->units()), out);
    return out;
  }

  const meta::Repository& repository_;
};

}  // namespace hq::bench
