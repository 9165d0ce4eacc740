// A Rux server as the runtime support sees it: its runtime table, its pool, and the local
// host-name list kept for it once built.
#pragma once

#include <cstdint>

#include "hq/status.h"

namespace hq {

class Logger;
class MemPool;
class TcpIpService;

struct RuxServerValue {
  const char16_t* text;
  uint32_t length;
};

class RuxServerTable {
 public:
  // A server value by name; HQ_E_VALUE_NOT_FOUND when it is not set.
  virtual Status serverValue(const char16_t* name, uint32_t length, RuxServerValue* out) = 0;  // 0
  // The server's TCP/IP service, allocating from pool and reporting to logger; null when none.
  virtual TcpIpService* tcpService(MemPool* pool, Logger* logger) = 0;  // 15

 protected:
  ~RuxServerTable() = default;
};

struct RuxServerRecord {
  RuxServerTable* runtime = nullptr;
  MemPool* pool = nullptr;
  // The local host names and addresses (hqRuxHostsList): count, then texts and lengths with one
  // more (null, 0) element at the end.
  uint32_t hostCount = 0;
  char16_t** hostTexts = nullptr;
  uint32_t* hostLengths = nullptr;
};

}  // namespace hq
