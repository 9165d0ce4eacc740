/*
 * Reads LDIF into a memory pool and copies the result into plain records. A path is turned into a
 * stream, the stream into option groups, and each group into an LdifRecord that owns its texts, so
 * the pool can go when the reading ends.
 */
#include "tools/hqrepo/ldif_records.h"

#include <cstdio>
#include <memory>

#include "hatcher/config/ldif/ldif_load.h"
#include "platform/extensions/hqfileio/file_stream.h"
#include "platform/extensions/hqfileio/utf8_text.h"
#include "runtime/frame/module_frame.h"
#include "runtime/options/typed_option_set.h"

namespace hq::repo {
namespace {

std::string utf8(const char16_t* text, uint64_t length) {
  std::string out;
  if (text) fileio::utf8FromUtf16(std::u16string_view(text, length), out);
  return out;
}

LdifRecord recordOf(const TypedOptionGroup& group) {
  LdifRecord record;
  record.dn = utf8(group.name, group.nameLength);
  record.kind = group.id;
  for (int32_t i = 0; i < group.entryCount; ++i) {
    const TypedOption* option = group.entries[i];
    const std::string name = utf8(option->name, option->nameLength);
    // An option with several values becomes one entry per value, each under the same id and name.
    for (int32_t v = 0; v < option->valueCount; ++v) {
      const TypedValue* value = option->values[v];
      record.attributes.push_back({option->id, name, value ? utf8(value->text, value->textLength) : ""});
    }
    // An option without values still leaves one entry with an empty text, so its presence is not
    // lost.
    if (option->valueCount == 0) record.attributes.push_back({option->id, name, ""});
  }
  return record;
}

struct PoolDestroy {
  void operator()(MemPool* pool) const { pool->hqPoolDestroy(); }
};

}  // namespace

bool readLdifRecords(Stream* stream, std::vector<LdifRecord>* out, std::string* error) {
  std::unique_ptr<MemPool, PoolDestroy> pool(hqKernel->hqPoolCreate(nullptr, nullptr, "hqrepo"));
  if (!pool) {
    *error = "out of memory";
    return false;
  }
  // 17 is the length of the name in UTF-16 units: 4 for "App." and 13 for "ServerHatcher".
  Logger* logger = hqKernel->loggerService()->hqLoggerByName(u"App.ServerHatcher", 17);
  LdifDefinitions definitions;
  const Status status = shtcLdifReadRecords(stream, pool.get(), logger, &definitions);
  // Runs whatever the status, so groups handed back by a failed reading are in out too. The texts
  // must be copied before the set is freed.
  for (int32_t g = 0; g < definitions.count; ++g) out->push_back(recordOf(*definitions.set[g]));
  hqTypedOptionSetFree(pool.get(), definitions.set);
  if (status == 0) return true;
  char text[64];
  // At most 52 characters and the ending zero, which fit the 64.
  std::snprintf(text, sizeof text, "the file could not be read whole (status 0x%08x)", status);
  *error = text;
  return false;
}

bool readLdifFile(const std::string& path, std::vector<LdifRecord>* out, std::string* error) {
  std::u16string path16;
  if (!fileio::appendUtf16FromUtf8(path, path16)) {
    *error = "the file name is not UTF-8 text";
    return false;
  }
  std::unique_ptr<Stream, void (*)(Stream*)> stream(nullptr, [](Stream* s) { s->release(); });
  const char* reason = nullptr;
  if (fileio::openFileStream(path16, stream, &reason) != 0) {
    *error = path + ": " + (reason ? reason : "cannot be opened");
    return false;
  }
  return readLdifRecords(stream.get(), out, error);
}

}  // namespace hq::repo
