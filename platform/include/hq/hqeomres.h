// hqeomres: the metadata result reader. It turns a metadata server's answer (docs/metadata.md,
// "Answers") into a TypedOptionSet through the caller's keyword table: one group per object,
// named by the object's Id, of the kind its element and public type give (docs/metadata.md,
// "Groups"), its attributes and properties as options, its associations as reference values.
#pragma once

#include <cstdint>

#include "hq/extension.h"
#include "hq/mem_pool.h"
#include "hq/status.h"

namespace hq {

class StatusSink;
struct KeywordRow;
struct TypedOptionGroup;

// Group kinds the reader gives (ids of the configuration vocabulary).
inline constexpr uint32_t HQ_EOM_KIND_HATCHER = 11;           // ServerComponent, "Hatcher.Rux"
inline constexpr uint32_t HQ_EOM_KIND_SERVER = 18;            // any other ServerComponent
inline constexpr uint32_t HQ_EOM_KIND_LOGICAL_SERVER = 35;
inline constexpr uint32_t HQ_EOM_KIND_TCPIP_CONNECTION = 41;
inline constexpr uint32_t HQ_EOM_KIND_LOGIN = 60;
inline constexpr uint32_t HQ_EOM_KIND_SERVER_CONTEXT = 125;

struct EomresRequest {
  MemPool* pool = nullptr;            // the set, its groups, options and texts come from here
  const char16_t* answer = nullptr;   // the answer text (UTF-16)
  uint32_t answerBytes = 0;           // its length in bytes (even)
  const KeywordRow* keywords = nullptr;
  int32_t keywordCount = 0;
  StatusSink* sink = nullptr;         // what the reader refuses is posted here (severity 4)
  uint32_t reserved = 0;
  uint32_t flags = 0;                 // 1 from the logical-server query, else 0; not read
};

class HqEomres : public ExtModuleHeader {
 public:
  // Reads the answer: HQ_OK with *set (null-terminated, freed by the caller with
  // hqTypedOptionSetFree into the request's pool) and *groupCount >= 1;
  // HQ_E_METADATA_NOT_FOUND when the answer holds no object; another status for an answer that
  // cannot be read (malformed XML, a Long or Boolean value that does not parse, a reference or
  // value beyond the reader's bounds), with nothing left to free.
  virtual Status readResults(const EomresRequest& request, TypedOptionGroup*** set,
                             int32_t* groupCount) = 0;  // 9

 protected:
  ~HqEomres() = default;
};

}  // namespace hq
