// The records of an LDIF configuration file, read by the configuration's own LDIF reader (so a
// file reads here exactly as the Server Hatcher reads it: the same refusals, base64, continuation
// lines) and handed on as UTF-8 texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hq/stream.h"

namespace hq::repo {

struct LdifAttribute {
  uint32_t id = 0;    // the configuration attribute id
  std::string name;   // as the directory table spells it ("zelPort")
  std::string value;  // decoded
};

struct LdifRecord {
  std::string dn;
  uint32_t kind = 0;  // the group kind of its objectClass
  std::vector<LdifAttribute> attributes;  // in file order, dn and objectClass left out
};

// Reads every record of stream; false with the reason when the reading failed (the reader has
// logged what it refused through the kernel, which hqKernel must name).
bool readLdifRecords(Stream* stream, std::vector<LdifRecord>* out, std::string* error);
bool readLdifFile(const std::string& path, std::vector<LdifRecord>* out, std::string* error);

}  // namespace hq::repo
