// What the LDIF source tests share: a file written for the test, a kernel for the number parses,
// a logger whose records carry their message ids, and a readable form of a definition set.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "hatcher/config/ldif/ldif_load.h"
#include "platform/extensions/hqfileio/file_stream.h"
#include "platform/kernel/kernel_factory.h"
#include "runtime/frame/module_frame.h"
#include "runtime/testsupport/counting_pool.h"
#include "runtime/testsupport/recording_logger.h"
#include "runtime/testsupport/temp_file.h"

namespace hq::testing {

inline std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }
inline std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// "0x80bfc00a text": the message id first, so tests can look for ids.
inline std::u16string idAndText(uint32_t msgId, va_list args) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08x ", msgId);
  return widen(id) + catalogueText(msgId, args);
}

// The message ids a logger received, in order, with their levels.
inline std::vector<std::pair<uint32_t, uint32_t>> loggedIds(const RecordingLogger& logger) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const LogRecord& record : logger.records)
    if (record.text.rfind(u"0x", 0) == 0)
      out.emplace_back(std::stoul(narrow(record.text.substr(0, 10)), nullptr, 16), record.level);
  return out;
}

// One group as "kind|name|option=value,option,..." (an option without values shows its name alone).
inline std::vector<std::string> describe(const LdifDefinitions& defs) {
  std::vector<std::string> out;
  for (int32_t g = 0; g < defs.count; ++g) {
    const TypedOptionGroup* group = defs.set[g];
    std::string line = std::to_string(group->id) + "|" +
                       (group->name ? narrow(std::u16string(group->name, group->nameLength)) : "") + "|";
    for (int32_t i = 0; i < group->entryCount; ++i) {
      const TypedOption* option = group->entries[i];
      if (i) line += ",";
      line += narrow(std::u16string(option->name, option->nameLength));
      for (int32_t v = 0; v < option->valueCount; ++v)
        line += "=" + narrow(std::u16string(option->values[v]->text, option->values[v]->textLength));
    }
    out.push_back(line);
  }
  return out;
}

// A kernel for the number parses of the attribute table, installed as this program's kernel.
class KernelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = createHostKernel(KernelConfig{});
    ASSERT_TRUE(kernel_);
    hqKernel = kernel_.get();
  }
  void TearDown() override { hqKernel = nullptr; }

  KernelHandle kernel_;
};

// Reads text as a file through hqfileio's reader into groups of pool.
inline Status readLdif(const std::string& text, MemPool* pool, Logger* logger, LdifDefinitions* out) {
  TempFile file(text);
  std::unique_ptr<Stream, void (*)(Stream*)> stream(nullptr, [](Stream* s) { s->release(); });
  const char* reason = nullptr;
  if (Status status = fileio::openFileStream(file.path16(), stream, &reason)) return status;
  return shtcLdifReadRecords(stream.get(), pool, logger, out);
}

}  // namespace hq::testing
