// The names and addresses under which this machine is known: its host name, its canonical name, a
// configured DNS name, every address as text and the names those addresses resolve back to, each
// once. Built once per Rux server and kept in its record.
#pragma once

#include <cstdint>

#include "hq/hqitcp.h"
#include "hq/logger.h"
#include "hq/mem_pool.h"
#include "hq/rux_server.h"
#include "hq/status.h"

namespace hq {

// With a server record the list goes into the record's cells (a record that already holds one is
// left alone) and the out cells are not used; without one the three out cells are required. No
// service: the record's runtime table gives one. No logger: the kernel's default logger. No host
// name: the service's local host name. Texts are NUL-terminated copies from the pool (the record's
// pool with a record); names come first, then address texts; the arrays hold one more (null, 0)
// element. On failure nothing stays allocated and the cells stay cleared.
Status hqRuxHostsList(RuxServerRecord* server, TcpIpService* tcp, MemPool* pool, Logger* logger,
                      const char16_t* host, uint64_t hostLength, uint32_t* count, char16_t*** texts,
                      uint32_t** lengths);

}  // namespace hq
