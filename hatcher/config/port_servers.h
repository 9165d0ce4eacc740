// The server definitions of one listen port: its servers list (in the order they joined, linked
// through ServerDef::next) and, beside it, an index of the servers by id, so that joining,
// leaving and the duplicate test cost the same with one server on the port or a hundred thousand.
// Every change of the list goes through these calls, which keep the two in step.
#pragma once

#include <cstdint>

namespace hq {

struct ListenPort;
struct ServerDef;

// Buckets of servers whose ids hash alike (caseless), chained through ServerDef::nextSameName.
// Made from the configuration's pool and made again, larger, from the list as the port fills; a
// port whose buckets could not be made is searched along its list.
struct ServerNameIndex {
  ServerDef** buckets;
  uint32_t bucketCount;
  uint32_t serverCount;
};

// Appends def (its id set) at the end of port's servers and sets def->listenPort.
void shtcPortServerAppend(ListenPort* port, ServerDef* def);

// Takes def off port's servers wherever it stands, and clears def->listenPort and def->next. A
// definition that is not on the list only loses its listenPort.
void shtcPortServerRemove(ListenPort* port, ServerDef* def);

// Indexes def again after its id changed while it was on port's list.
void shtcPortServerRenamed(ListenPort* port, ServerDef* def);

// A server on port, other than except, whose id equals the text ignoring case and that has a
// launch command; null when there is none.
const ServerDef* shtcPortLaunchableServer(const ListenPort* port, const char16_t* id, uint64_t length,
                                          const ServerDef* except);

// Frees the index's buckets (the port is going).
void shtcPortServerIndexFree(ListenPort* port);

}  // namespace hq
