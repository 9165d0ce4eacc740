// The 208-byte version record every module hands out through hqvercn1: 26 slots of 8 bytes, each
// a pointer to NUL-terminated 8-bit text or null, except slot 3, the build time in seconds since
// 1970-01-01 UTC. Its layout is an interface format.
#pragma once

#include <cstdint>

namespace hq {

struct VersionRecord {
  const char* release;          // 0: release text of the build (18 characters)
  const char* buildArea;        // 1: two build-area names joined by ":"
  const char* empty2;           // 2: ""
  uint64_t buildTime;           // 3: seconds since the epoch
  const char* family;           // 4: family name of the source tree (5 characters)
  const char* token5;           // 5: version-control token (8 characters)
  const char* family6;          // 6: family name again
  const char* token7;           // 7: version-control token (19 characters)
  const char* empty8;           // 8: ""
  const char* versionWord;      // 9: "version"
  const char* separator;        // 10: "::"
  const char* empty11;          // 11: ""
  const char* hotfixKey;        // 12: "Zel_VERSION_HOTFIX_NUMBER=" + 39 blanks, in a writable 96-byte area
  const char* token13;          // 13: version-control token (24 characters)
  const char* imageDescription; // 14: "VERCON_IMAGE_DESCRIPTION=" + 40 blanks
  const char* platformTag;      // 15: platform tag (5 characters)
  const char* buildDate;        // 16: "Thu Nov 20 11:05:14 EST 2025"
  const char* unused[9];        // 17-25: null
};

static_assert(sizeof(VersionRecord) == 208, "the version record is an interface format");

}  // namespace hq
